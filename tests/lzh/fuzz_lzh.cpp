// Feeds arbitrary bytes to the archive reader, in memory and as a stream
// (the two must agree, and the extent must hold what was listed), and to the
// raw decoder.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<lzh::Member> members, streamed;
    lzh::Status held = lzh::list_members(data, size, members);
    codec::MemoryInput in(data, size);
    lzh::Extent extent;
    if (lzh::list_members(in, streamed, 0, &extent) != held || streamed.size() != members.size()) abort();
    if (held == lzh::Status::Ok && extent.end != size) abort();
    if (held == lzh::Status::BytesAfterEnd && (!extent.end_mark || extent.end >= size)) abort();
    if ((held == lzh::Status::Ok || held == lzh::Status::BytesAfterEnd) && !members.empty() &&
        members.back().data_offset + members.back().csize + (extent.end_mark ? 1 : 0) != extent.end)
        abort();
    for (size_t i = 0; i < members.size(); i++) {
        const lzh::Member& m = members[i];
        if (streamed[i].data_offset != m.data_offset || streamed[i].csize != m.csize) abort();
        if (m.usize > (1u << 20)) continue;  // keep each run small
        std::vector<uint8_t> out, out2;
        lzh::Status a = lzh::decode_member(data, size, m, out);
        codec::VectorOutput vo(out2);
        lzh::Status b = lzh::decode_member(in, m, vo);
        if (a != b || (a == lzh::Status::Ok && out != out2)) abort();
    }
    // Raw stream: the first two bytes choose the window and the output size.
    if (size >= 2) {
        static const unsigned windows[4] = {12, 13, 15, 16};
        std::vector<uint8_t> out(size_t(data[1]) * 64 + 1);
        lh_decode(data + 2, size - 2, windows[data[0] & 3], out.data(), out.size());
    }
    return 0;
}
