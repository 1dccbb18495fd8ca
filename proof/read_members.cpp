// Members read through the codecs' streaming entry points: the archive is read
// where it lies and each member decoded into a sink that only counts and sums,
// so memory follows the codecs' windows, never an archive's size.
#include <functional>
#include <vector>

#include "codecs/arc/arc.h"
#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "dos/errors.h"
#include "dos/file_stream.h"
#include "dos/find.h"
#include "dos/names.h"
#include "dos/stamp.h"
#include "proof/arc_facts.h"
#include "proof/proof.h"
#include "proof/zip_comment.h"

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

// How one format's members become facts. describe: false for an entry that
// holds no file (no extractor writes it as one). decode: empty on success,
// else why the member does not decode to what it declares.
template <typename Member>
struct Format {
    std::function<bool(const Member&, MemberFact&)> describe;
    std::function<std::string(const Member&, codec::Output&)> decode;
};

// The one read loop: the directory's facts, and with kContent every member
// decoded. Decoded content is then the fact: the declared size and CRC were
// checked by the codec against the bytes, and the other CRC comes from them.
template <typename Member>
bool TakeMembers(const std::vector<Member>& members, const Format<Member>& format, Depth depth,
                 std::vector<MemberFact>& out, std::string& why) {
    for (const Member& m : members) {
        MemberFact f;
        if (!format.describe(m, f)) continue;
        if (depth == Depth::kContent) {
            Summer sum;
            std::string fault = format.decode(m, sum);
            if (!fault.empty()) {
                why = dos::ShownName(f.dosName) + ": " + fault;
                return false;
            }
            f.size = sum.size;
            f.crc32 = sum.crc32;
            f.crc16 = sum.crc16;
            f.hasCrc32 = f.hasCrc16 = true;
        }
        out.push_back(f);
    }
    return true;
}

std::string ZipText(const zip::Status& st) { return st.message.empty() ? zip::ResultName(st.result) : st.message; }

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

// What lies outside the members, directory and end record, by where it lies.
ZipOutside Outside(const zip::Archive& a) {
    ZipOutside o;
    for (const zip::Range& r : a.outside) {
        if (r.start == 0) o.prefixBytes += r.size();
        else if (r.end == a.file_size) o.trailingBytes += r.size();
        else o.innerBytes += r.size();
    }
    o.damage = a.damage;
    o.members = a.members.size();
    for (const zip::Member& m : a.members) {
        std::string name = ZipName(m);
        if (!m.comment.empty() && o.commentedMember.empty()) o.commentedMember = dos::ShownName(name);
        // Named as stored: a long name reads as its owner wrote it.
        std::string stored(m.name.begin(), m.name.end()), text;
        if (m.name_is_utf8 && dos::Utf8ToCp437(stored, text)) stored = text;
        if (o.unfitMember.empty() && !dos::IsValidName83(name)) o.unfitMember = stored;
    }
    return o;
}

bool ReadZipFrom(codec::Input& in, Depth depth, ZipFacts& out, std::string& why) {
    zip::Archive archive;
    zip::Status st = zip::ReadArchive(in, archive);
    if (!st.ok()) {
        why = ZipText(st);
        out.readsTwoWays = st.result == zip::Result::kAmbiguous;
        return false;
    }
    out.comment = archive.comment;
    out.outside = Outside(archive);
    Format<zip::Member> format;
    format.describe = [](const zip::Member& m, MemberFact& f) {
        if ((m.DosAttributes() & dos::kVolume) && m.uncompressed_size == 0) return false;
        f.dosName = ZipName(m);
        TakeFolder(m, f);
        f.size = m.uncompressed_size;
        f.crc32 = m.crc32;
        f.hasCrc32 = true;
        f.date = m.dos_date, f.time = m.dos_time, f.hasStamp = true;
        f.attr = m.DosAttributes(), f.hasAttr = true;
        return true;
    };
    format.decode = [&in](const zip::Member& m, codec::Output& sink) {
        zip::Status s = zip::ExtractMember(in, m, sink);
        return s.ok() ? std::string() : ZipText(s);
    };
    return TakeMembers(archive.members, format, depth, out.members, why);
}

// outside, when given, is told where the archive lies in the file.
bool ReadArcFrom(codec::Input& in, uint8_t lastMethod, Depth depth, std::vector<MemberFact>& out,
                 ArcOutside* outside, std::string& why) {
    std::vector<arc::Member> members;
    arc::Extent extent;
    arc::Status st = arc::ReadDirectory(in, members, &extent);
    if (st != arc::Status::Ok) {
        why = arc::StatusText(st);
        return false;
    }
    if (outside) {
        *outside = ArcOutside();
        outside->prefixBytes = extent.start;
        outside->trailingBytes = in.Size() - extent.end;
        uint8_t first = 0;
        if (outside->trailingBytes > 0) {
            if (!in.ReadAt(extent.end, &first, 1)) {
                why = arc::StatusText(arc::Status::ReadError);
                return false;
            }
            outside->extendedRecords = first == 0xFE;
        }
    }
    Format<arc::Member> format;
    format.describe = [](const arc::Member& m, MemberFact& f) {
        f.dosName = dos::Upper(m.name);
        f.size = m.size;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        f.date = m.date, f.time = m.time, f.hasStamp = true;
        return true;
    };
    format.decode = [&in, lastMethod](const arc::Member& m, codec::Output& sink) {
        arc::Status s = arc::Extract(in, m, lastMethod, sink);
        return s == arc::Status::Ok ? std::string() : std::string(arc::StatusText(s));
    };
    return TakeMembers(members, format, depth, out, why);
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
    Format<lzh::Member> format;
    format.describe = [](const lzh::Member& m, MemberFact& f) {
        // A directory entry holds no file.
        if (m.method == "-lhd-") return false;
        f.dosName = dos::Upper(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
        f.size = m.usize;
        f.crc16 = m.crc;
        f.hasCrc16 = true;
        if (m.has_unix_time) dos::UnixToDos(time_t(m.unix_time), f.date, f.time);
        else f.date = m.dos_date, f.time = m.dos_time;
        f.hasStamp = true;
        f.attr = m.attr, f.hasAttr = true;
        return true;
    };
    format.decode = [&in](const lzh::Member& m, codec::Output& sink) {
        lzh::Status s = lzh::decode_member(in, m, sink);
        return s == lzh::Status::Ok ? std::string() : std::string(lzh::status_text(s));
    };
    return TakeMembers(members, format, depth, out, why);
}

bool Open(std::string_view dosPath, dos::FileInput& in, std::string& why) {
    if (int e = in.Open(dosPath)) {
        why = std::string("cannot be read: ") + dos::ErrorText(e);
        return false;
    }
    return true;
}

}  // namespace

bool ReadZip(std::string_view dosPath, Depth depth, ZipFacts& out, std::string& why) {
    out = ZipFacts();
    dos::FileInput in;
    return Open(dosPath, in, why) && ReadZipFrom(in, depth, out, why);
}

bool ReadArc(std::string_view dosPath, Kind kind, Depth depth, ArcFacts& out, std::string& why) {
    out = ArcFacts();
    if (kind != Kind::Arc && kind != Kind::Pak) {
        why = "it is no ARC or PAK archive";
        return false;
    }
    dos::FileInput in;
    uint8_t last = kind == Kind::Pak ? arc::kLastPakMethod : arc::kLastArcMethod;
    return Open(dosPath, in, why) && ReadArcFrom(in, last, depth, out.members, &out.outside, why);
}

bool ReadMembers(std::string_view dosPath, Kind kind, Depth depth, std::vector<MemberFact>& out,
                 std::string& why) {
    out.clear();
    dos::FileInput in;
    if (!Open(dosPath, in, why)) return false;
    switch (kind) {
    case Kind::Zip: {
        ZipFacts facts;
        if (!ReadZipFrom(in, depth, facts, why)) return false;
        out = std::move(facts.members);
        return true;
    }
    case Kind::Arc: return ReadArcFrom(in, arc::kLastArcMethod, depth, out, nullptr, why);
    case Kind::Pak: return ReadArcFrom(in, arc::kLastPakMethod, depth, out, nullptr, why);
    case Kind::Lzh: return ReadLzh(in, false, depth, out, why);
    case Kind::LzhProgram: return ReadLzh(in, true, depth, out, why);
    }
    why = "this kind of archive is not read yet";
    return false;
}

}  // namespace proof
