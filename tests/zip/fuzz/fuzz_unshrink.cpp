// Input: 2 bytes of output size, then the stream.
#include <vector>

#include "codecs/zip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t out_size = data[0] | data[1] << 8;
    std::vector<uint8_t> out(out_size);
    zip::Unshrink(data + 2, size - 2, out.data(), out.size());
    return 0;
}
