// Whatever the input, the -lh5- stream made from it must decode back to it,
// at the effort its first byte picks, and the parse's plain loop must make
// the same stream as its wide one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lzh::Lh5Effort efforts[] = {lzh::kLh5Most, lzh::kLh5Middle, lzh::kLh5Less};
    lzh::Lh5Effort effort = efforts[size ? data[0] % 3 : 0];
    lzh::lh5_use_wide_parse(true);
    std::vector<uint8_t> packed = lzh::encode_lh5(data, size, 1, effort);
    std::vector<uint8_t> back(size);
    if (size > 0 && (lh_decode(packed.data(), packed.size(), 13, back.data(), back.size()) != LH_OK ||
                     std::vector<uint8_t>(data, data + size) != back))
        abort();
    if (effort.rounds) {
        lzh::lh5_use_wide_parse(false);
        bool same = lzh::encode_lh5(data, size, 1, effort) == packed;
        lzh::lh5_use_wide_parse(true);
        if (!same) abort();
    }
    return 0;
}
