// Feeds arbitrary bytes to the archive reader and to the raw decoder.
#include <cstdint>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<lzh::Member> members;
    lzh::list_members(data, size, members);
    for (const lzh::Member& m : members) {
        if (m.usize > (1u << 20)) continue;  // keep each run small
        std::vector<uint8_t> out;
        lzh::decode_member(data, size, m, out);
    }
    // Raw stream: the first two bytes choose the window and the output size.
    if (size >= 2) {
        static const unsigned windows[4] = {12, 13, 15, 16};
        std::vector<uint8_t> out(size_t(data[1]) * 64 + 1);
        lh_decode(data + 2, size - 2, windows[data[0] & 3], out.data(), out.size());
    }
    return 0;
}
