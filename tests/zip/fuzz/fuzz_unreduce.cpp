// Input: a control byte (factor in bits 0-1; bit 2 puts 256 empty follower
// sets in front, so that mutations reach the repeat stage), 2 bytes of output
// size, then the stream.
#include <vector>

#include "codecs/zip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int factor = (data[0] & 3) + 1;
    size_t out_size = data[1] | data[2] << 8;
    std::vector<uint8_t> in;
    if (data[0] & 4) in.assign(192, 0);  // 256 six-bit zero counts
    in.insert(in.end(), data + 3, data + size);
    std::vector<uint8_t> out(out_size);
    zip::Unreduce(in.data(), in.size(), factor, out.data(), out.size());
    return 0;
}
