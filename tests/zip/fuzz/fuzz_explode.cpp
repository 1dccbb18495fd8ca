// Input: a control byte (bit 0 8K window, bit 1 literal tree, bit 2 valid flat
// trees put in front, bit 3 the other minimum match), 2 bytes of output size,
// then the stream.
#include <vector>

#include "codecs/zip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool big = data[0] & 1, lit = data[0] & 2;
    int min_match = ((data[0] & 8) != 0) != lit ? 3 : 2;
    size_t out_size = data[1] | data[2] << 8;
    std::vector<uint8_t> in;
    if (data[0] & 4) {
        if (lit) {
            in.push_back(15);
            in.insert(in.end(), 16, 0xF7);
        }
        for (int t = 0; t < 2; ++t) {
            in.push_back(3);
            in.insert(in.end(), 4, 0xF5);
        }
    }
    in.insert(in.end(), data + 3, data + size);
    std::vector<uint8_t> out(out_size);
    zip::Explode(in.data(), in.size(), big, lit, min_match, out.data(), out.size());
    return 0;
}
