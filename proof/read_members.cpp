// Members read through the codecs' streaming entry points: the archive is read
// where it lies and each member decoded into a sink that only counts and sums,
// so memory follows the codecs' windows, never an archive's size.
#include <vector>

#include "codecs/arc/arc.h"
#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "dos/errors.h"
#include "dos/file_stream.h"
#include "dos/find.h"
#include "dos/names.h"
#include "proof/proof.h"

namespace proof {
namespace {

// The size and both CRCs of what a decoder writes.
class Summer : public codec::Output {
public:
    bool Write(const void* p, size_t n) override {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        crc32 = zip::Crc32(b, n, crc32);
        crc16 = arc::Crc16(b, n, crc16);
        size += n;
        return true;
    }
    uint64_t size = 0;
    uint32_t crc32 = 0;
    uint16_t crc16 = 0;
};

// Decoded content is the fact: the declared size and CRC were checked by the
// codec against the bytes, and the other CRC comes from the same bytes.
void TakeContent(const Summer& s, MemberFact& f) {
    f.size = s.size;
    f.crc32 = s.crc32;
    f.crc16 = s.crc16;
    f.hasCrc32 = f.hasCrc16 = true;
}

// A path folds as DOS folds it: either separator is '\\'.
std::string ZipName(const zip::Member& m) {
    std::string stored(m.name.begin(), m.name.end()), text;
    if (m.name_is_utf8 && dos::Utf8ToCp437(stored, text)) stored = text;
    for (char& c : stored)
        if (c == '/') c = '\\';
    return dos::Upper(stored);
}

// A folder entry: a name that ends in a separator, or an empty entry marked
// as a directory. Its name loses the separator.
void TakeFolder(const zip::Member& m, MemberFact& f) {
    bool slash = !f.dosName.empty() && f.dosName.back() == '\\';
    f.folder = slash || ((m.DosAttributes() & dos::kDirectory) && m.uncompressed_size == 0);
    if (slash) f.dosName.pop_back();
}

bool ReadZip(codec::Input& in, Depth depth, std::vector<MemberFact>& out, std::string& why) {
    zip::Archive archive;
    zip::Status st = zip::ReadArchive(in, archive);
    if (!st.ok()) {
        why = st.message.empty() ? zip::ResultName(st.result) : st.message;
        return false;
    }
    for (const zip::Member& m : archive.members) {
        if ((m.DosAttributes() & dos::kVolume) && m.uncompressed_size == 0) continue;
        MemberFact f;
        f.dosName = ZipName(m);
        TakeFolder(m, f);
        f.size = m.uncompressed_size;
        f.crc32 = m.crc32;
        f.hasCrc32 = true;
        if (depth == Depth::kContent) {
            Summer sum;
            st = zip::ExtractMember(in, m, sum);
            if (!st.ok()) {
                why = f.dosName + ": " + (st.message.empty() ? zip::ResultName(st.result) : st.message);
                return false;
            }
            TakeContent(sum, f);
        }
        out.push_back(f);
    }
    return true;
}

bool ReadArc(codec::Input& in, uint8_t lastMethod, Depth depth, std::vector<MemberFact>& out,
             std::string& why) {
    std::vector<arc::Member> members;
    arc::Status st = arc::ReadDirectory(in, members);
    if (st != arc::Status::Ok) {
        why = arc::StatusText(st);
        return false;
    }
    for (const arc::Member& m : members) {
        MemberFact f;
        f.dosName = dos::Upper(m.name);
        f.size = m.size;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        if (depth == Depth::kContent) {
            Summer sum;
            st = arc::Extract(in, m, lastMethod, sum);
            if (st != arc::Status::Ok) {
                why = f.dosName + ": " + arc::StatusText(st);
                return false;
            }
            TakeContent(sum, f);
        }
        out.push_back(f);
    }
    return true;
}

// With program, the archive is the one appended to a self-extracting program,
// found as the LZH codec finds it.
bool ReadLzh(codec::Input& in, bool program, Depth depth, std::vector<MemberFact>& out,
             std::string& why) {
    uint64_t start = 0;
    if (program) {
        start = lzh::find_archive(in);
        if (start >= in.Size()) {
            why = "no archive found in the program";
            return false;
        }
    }
    std::vector<lzh::Member> members;
    lzh::Status st = lzh::list_members(in, members, start);
    if (st != lzh::Status::Ok) {
        why = lzh::status_text(st);
        return false;
    }
    for (const lzh::Member& m : members) {
        // A directory entry holds no file: no extractor writes it as one.
        if (m.method == "-lhd-") continue;
        MemberFact f;
        f.dosName = dos::Upper(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
        f.size = m.usize;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        if (depth == Depth::kContent) {
            Summer sum;
            st = lzh::decode_member(in, m, sum);
            if (st != lzh::Status::Ok) {
                why = f.dosName + ": " + lzh::status_text(st);
                return false;
            }
            TakeContent(sum, f);
        }
        out.push_back(f);
    }
    return true;
}

}  // namespace

bool ReadMembers(std::string_view dosPath, Kind kind, Depth depth, std::vector<MemberFact>& out,
                 std::string& why) {
    out.clear();
    dos::FileInput in;
    if (int e = in.Open(dosPath)) {
        why = std::string("cannot be read: ") + dos::ErrorText(e);
        return false;
    }
    switch (kind) {
    case Kind::Zip: return ReadZip(in, depth, out, why);
    case Kind::Arc: return ReadArc(in, arc::kLastArcMethod, depth, out, why);
    case Kind::Pak: return ReadArc(in, arc::kLastPakMethod, depth, out, why);
    case Kind::Lzh: return ReadLzh(in, false, depth, out, why);
    case Kind::LzhProgram: return ReadLzh(in, true, depth, out, why);
    }
    why = "this kind of archive is not read yet";
    return false;
}

}  // namespace proof
