// Whatever the input, the -lh5- stream made from it must decode back to it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> packed = lzh::encode_lh5(data, size);
    std::vector<uint8_t> back(size);
    if (size > 0 && (lh_decode(packed.data(), packed.size(), 13, back.data(), back.size()) != LH_OK ||
                     std::vector<uint8_t>(data, data + size) != back))
        abort();
    return 0;
}
