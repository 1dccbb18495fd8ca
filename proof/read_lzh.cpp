// LZH members through the codec's in-memory entry points: the archive is held
// whole while it is read.
#include "proof/read_lzh.h"

#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "dos/names.h"

namespace proof {

bool ReadLzh(const std::vector<uint8_t>& data, bool program, Depth depth,
             std::vector<MemberFact>& out, std::string& why) {
    size_t start = 0;
    if (program) {
        start = lzh::find_archive(data.data(), data.size());
        if (start >= data.size()) {
            why = "no archive found in the program";
            return false;
        }
    }
    std::vector<lzh::Member> members;
    lzh::Status st = lzh::list_members(data.data(), data.size(), members, start);
    if (st != lzh::Status::Ok) {
        why = lzh::status_text(st);
        return false;
    }
    std::vector<uint8_t> content;
    for (const lzh::Member& m : members) {
        // A directory entry holds no file: no extractor writes it as one.
        if (m.method == "-lhd-") continue;
        MemberFact f;
        f.dosName = dos::Upper(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
        f.size = m.usize;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        if (depth == Depth::kContent) {
            // Checks the declared size and CRC-16 against the bytes.
            st = lzh::decode_member(data.data(), data.size(), m, content);
            if (st != lzh::Status::Ok) {
                why = f.dosName + ": " + lzh::status_text(st);
                return false;
            }
            f.crc32 = zip::Crc32(content.data(), content.size());
            f.hasCrc32 = true;
        }
        out.push_back(f);
    }
    return true;
}

}  // namespace proof
