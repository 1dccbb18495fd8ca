// Members read through the one codec interface: the archive is read where it
// lies and each member decoded into a sink that only counts and sums, so
// memory follows the codecs' windows, never an archive's size.
#include <string>
#include <string_view>
#include <vector>

#include "codecs/archive/archive.h"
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

using codec::Format;

// The size and both CRCs of what a decoder writes.
class Summer : public codec::Output {
public:
    bool Write(const void* p, size_t n) override {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        crc32 = codec::Crc32(b, n, crc32);
        crc16 = codec::Crc16(b, n, crc16);
        size += n;
        return true;
    }
    uint64_t size = 0;
    uint32_t crc32 = 0;
    uint16_t crc16 = 0;
};

// A ZIP name as stored, in code page 437 where a UTF-8 name has that form.
std::string StoredText(const codec::Member& m) {
    std::string text;
    if (m.utf8 && dos::Utf8ToCp437(m.name, text)) return text;
    return m.name;
}

// A path folds as DOS folds it: either separator is '\\'.
std::string ZipName(const codec::Member& m) {
    std::string stored = StoredText(m);
    for (char& c : stored)
        if (c == '/') c = '\\';
    return dos::Upper(stored);
}

// A folder entry: a name that ends in a separator, or an empty entry marked
// as a directory. Its name loses the separator.
void TakeFolder(const codec::Member& m, MemberFact& f) {
    bool slash = !f.dosName.empty() && f.dosName.back() == '\\';
    f.folder = slash || ((m.attr & dos::kDirectory) && m.size == 0);
    if (slash) f.dosName.pop_back();
}

// A ZIP entry that names the disk it was packed from, as PKZIP -$ stores it.
bool IsVolumeLabel(const codec::Member& m) { return (m.attr & dos::kVolume) && m.size == 0; }

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

// The length of the well-formed UTF-8 character at s[i] (no overlong form,
// surrogate or value past U+10FFFF); 0 when there is none.
size_t Utf8Length(std::string_view s, size_t i) {
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    uint8_t b = uint8_t(s[i]);
    size_t more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
    if (more == 4 || s.size() - i <= more) return 0;
    uint32_t v = b & (0x7F >> more);
    for (size_t k = 1; k <= more; ++k) {
        uint8_t c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        v = v << 6 | (c & 0x3F);
    }
    if (v < kLeast[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return more + 1;
}

bool IsUtf8(std::string_view s) {
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if ((n = Utf8Length(s, i)) == 0) return false;
    return true;
}

// How other readers (unzip, 7-Zip) take a member's name, against the code
// page 437 bytes of a DOS-made archive that any re-pack stores.
enum class NameReading { kAsRepacked, kUtf8, kForeign };

NameReading ReadingOf(const codec::Member& m) {
    const bool ascii = IsAscii(m.name);
    // The field's name is shown in place of the stored one.
    if (m.has_unicode_path) return ascii && m.unicode_path == m.name ? NameReading::kAsRepacked : NameReading::kUtf8;
    if (ascii || (!m.utf8 && m.host == 0)) return NameReading::kAsRepacked;
    return m.utf8 || IsUtf8(m.name) ? NameReading::kUtf8 : NameReading::kForeign;
}

// A UTF-8 name as the screen shows it: each character in code page 437 where
// it has a form there, else (or a byte that starts none) as '?'.
std::string ShownUtf8(const codec::Member& m) {
    std::string_view utf8 = m.has_unicode_path ? m.unicode_path : m.name;
    std::string shown, one;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = Utf8Length(utf8, i);
        if (n > 0 && dos::Utf8ToCp437(utf8.substr(i, n), one)) shown += one;
        else shown += '?';
        i += n > 0 ? n : 1;
    }
    return dos::ShownName(shown);
}

// What lies outside the members, directory and end record, by where it lies.
ZipOutside Outside(const codec::Listing& a, uint64_t fileSize) {
    ZipOutside o;
    for (const codec::Range& r : a.outside) {
        if (r.start == 0) o.prefixBytes += r.size();
        else if (r.end == fileSize) o.trailingBytes += r.size();
        else o.innerBytes += r.size();
    }
    o.damage = a.damage;
    o.members = a.members.size();
    for (const codec::Member& m : a.members) {
        std::string name = ZipName(m);
        if (!m.comment.empty() && o.commentedMember.empty()) o.commentedMember = dos::ShownName(name);
        if (IsVolumeLabel(m) && o.volumeLabel.empty()) o.volumeLabel = dos::ShownName(name);
        NameReading reading = ReadingOf(m);
        if (reading == NameReading::kUtf8 && o.utf8Name.empty()) o.utf8Name = ShownUtf8(m);
        if (reading == NameReading::kForeign && o.foreignName.empty()) o.foreignName = dos::ShownName(m.name);
        // Named as stored: a long name reads as its owner wrote it.
        if (o.unfitMember.empty() && !dos::IsValidName83(name)) o.unfitMember = StoredText(m);
    }
    return o;
}

// A member as a fact of the proof; false for an entry that holds no file (no
// extractor writes it as one): a ZIP volume label, an LZH directory entry.
bool Describe(Format format, const codec::Member& m, MemberFact& f) {
    switch (format) {
    case Format::kZip:
        if (IsVolumeLabel(m)) return false;
        f.dosName = ZipName(m);
        TakeFolder(m, f);
        f.crc32 = m.crc, f.hasCrc32 = true;
        break;
    case Format::kArc:
    case Format::kPak:
        f.dosName = dos::Upper(m.name);
        f.crc16 = uint16_t(m.crc), f.hasCrc16 = true;
        break;
    case Format::kLzh:
    case Format::kLzhProgram:
        if (m.method_id == "-lhd-") return false;
        f.dosName = dos::Upper(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
        f.crc16 = uint16_t(m.crc), f.hasCrc16 = true;
        break;
    }
    f.size = m.size;
    if (m.has_unix_time) dos::UnixToDos(time_t(m.unix_time), f.date, f.time);
    else f.date = m.date, f.time = m.time;
    f.hasStamp = true;
    if (m.has_attr) f.attr = m.attr, f.hasAttr = true;
    return true;
}

// The archive's directory; false, with why, when it does not read.
bool List(codec::Input& in, Format format, codec::Listing& listing, std::string& why,
          codec::Code* code = nullptr) {
    codec::Status st = codec::List(format, in, listing);
    if (code) *code = st.code;
    if (st.ok()) return true;
    why = codec::StatusText(st);
    return false;
}

// The one read loop: the directory's facts, and with kContent every member
// decoded. Decoded content is then the fact: the declared size and CRC were
// checked by the codec against the bytes, and the other CRC comes from them.
bool TakeMembers(codec::Input& in, Format format, const codec::Listing& listing, Depth depth,
                 std::vector<MemberFact>& out, std::string& why) {
    for (const codec::Member& m : listing.members) {
        MemberFact f;
        if (!Describe(format, m, f)) continue;
        if (depth == Depth::kContent) {
            Summer sum;
            codec::Status st = codec::Decode(format, in, m, sum);
            if (!st.ok()) {
                why = dos::ShownName(f.dosName) + ": " + codec::StatusText(st);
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

bool ReadZipFrom(codec::Input& in, Depth depth, ZipFacts& out, std::string& why) {
    codec::Listing listing;
    codec::Code code;
    if (!List(in, Format::kZip, listing, why, &code)) {
        out.readsTwoWays = code == codec::Code::kAmbiguous;
        return false;
    }
    out.comment = listing.comment;
    out.outside = Outside(listing, in.Size());
    return TakeMembers(in, Format::kZip, listing, depth, out.members, why);
}

// What lies before the first header and after the end marker.
bool ArcOutsideOf(codec::Input& in, const codec::Listing& listing, ArcOutside& outside, std::string& why) {
    outside = ArcOutside();
    outside.prefixBytes = listing.start;
    outside.trailingBytes = in.Size() - listing.end;
    uint8_t first = 0;
    if (outside.trailingBytes > 0) {
        if (!in.ReadAt(listing.end, &first, 1)) {
            why = codec::StatusText(codec::Status(codec::Code::kReadError, ""));
            return false;
        }
        outside.extendedRecords = first == 0xFE;
    }
    return true;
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
    Format format = kind == Kind::Pak ? Format::kPak : Format::kArc;
    dos::FileInput in;
    codec::Listing listing;
    return Open(dosPath, in, why) && List(in, format, listing, why) &&
           ArcOutsideOf(in, listing, out.outside, why) &&
           TakeMembers(in, format, listing, depth, out.members, why);
}

bool ReadMembers(std::string_view dosPath, Kind kind, Depth depth, std::vector<MemberFact>& out,
                 std::string& why) {
    out.clear();
    Format format = Format::kZip;
    switch (kind) {
    case Kind::Zip: format = Format::kZip; break;
    case Kind::Arc: format = Format::kArc; break;
    case Kind::Pak: format = Format::kPak; break;
    case Kind::Lzh: format = Format::kLzh; break;
    case Kind::LzhProgram: format = Format::kLzhProgram; break;
    default: why = "this kind of archive is not read yet"; return false;
    }
    dos::FileInput in;
    codec::Listing listing;
    return Open(dosPath, in, why) && List(in, format, listing, why) &&
           TakeMembers(in, format, listing, depth, out, why);
}

}  // namespace proof
