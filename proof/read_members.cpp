// Members read through the codecs' in-memory entry points. The archive is held
// whole while it is read; this is the one file to change when the codecs read
// from a codec::Input.
#include <vector>

#include "codecs/arc/arc.h"
#include "codecs/zip/zip.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/names.h"
#include "proof/proof.h"
#include "proof/read_lzh.h"

namespace proof {
namespace {

std::string ZipName(const zip::Member& m) {
    std::string stored(m.name.begin(), m.name.end()), text;
    if (m.name_is_utf8 && dos::Utf8ToCp437(stored, text)) return dos::Upper(text);
    return dos::Upper(stored);
}

bool ReadZip(const std::vector<uint8_t>& data, Depth depth, std::vector<MemberFact>& out,
             std::string& why) {
    zip::Archive archive;
    zip::Status st = zip::ReadArchive(data.data(), data.size(), archive);
    if (!st.ok()) {
        why = st.message.empty() ? zip::ResultName(st.result) : st.message;
        return false;
    }
    std::vector<uint8_t> content;
    for (const zip::Member& m : archive.members) {
        if ((m.DosAttributes() & dos::kVolume) && m.uncompressed_size == 0) continue;
        MemberFact f;
        f.dosName = ZipName(m);
        f.size = m.uncompressed_size;
        f.crc32 = m.crc32;
        f.hasCrc32 = true;
        if (depth == Depth::kContent) {
            // Checks the declared size and CRC-32 against the bytes.
            st = zip::ExtractMember(data.data(), data.size(), m, content);
            if (!st.ok()) {
                why = f.dosName + ": " + (st.message.empty() ? zip::ResultName(st.result) : st.message);
                return false;
            }
            f.crc16 = arc::Crc16(content.data(), content.size());
            f.hasCrc16 = true;
        }
        out.push_back(f);
    }
    return true;
}

bool ReadArc(const std::vector<uint8_t>& data, uint8_t lastMethod, Depth depth,
             std::vector<MemberFact>& out, std::string& why) {
    std::vector<arc::Member> members;
    arc::Status st = arc::ReadDirectory(data.data(), data.size(), members);
    if (st != arc::Status::Ok) {
        why = arc::StatusText(st);
        return false;
    }
    std::vector<uint8_t> content;
    for (const arc::Member& m : members) {
        MemberFact f;
        f.dosName = dos::Upper(m.name);
        f.size = m.size;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        if (depth == Depth::kContent) {
            // Checks the declared size and CRC-16 against the bytes.
            st = arc::Extract(data.data(), data.size(), m, lastMethod, content);
            if (st != arc::Status::Ok) {
                why = f.dosName + ": " + arc::StatusText(st);
                return false;
            }
            f.crc32 = zip::Crc32(content.data(), content.size());
            f.hasCrc32 = true;
        }
        out.push_back(f);
    }
    return true;
}

}  // namespace

bool ReadMembers(std::string_view dosPath, Kind kind, Depth depth, std::vector<MemberFact>& out,
                 std::string& why) {
    out.clear();
    std::vector<uint8_t> data;
    if (int e = dos::ReadWholeFile(dosPath, data)) {
        why = std::string("cannot be read: ") + dos::ErrorText(e);
        return false;
    }
    switch (kind) {
    case Kind::Zip: return ReadZip(data, depth, out, why);
    case Kind::Arc: return ReadArc(data, arc::kLastArcMethod, depth, out, why);
    case Kind::Pak: return ReadArc(data, arc::kLastPakMethod, depth, out, why);
    case Kind::Lzh: return ReadLzh(data, false, depth, out, why);
    case Kind::LzhProgram: return ReadLzh(data, true, depth, out, why);
    }
    why = "this kind of archive is not read yet";
    return false;
}

}  // namespace proof
