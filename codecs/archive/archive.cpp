/*
 * Serves each Format through one row of a table that holds a function to list, one to decode and
 * one to test a method. List empties the caller's Listing, then the row's lister has the codec
 * read the directory and copies each native record into a Member. Decode goes the other way: it
 * rebuilds the codec's own record from a Member and passes it on with the input and output. The
 * offsets in a Member are what lead the codec back to the packed bytes, so the input must be the
 * one that was listed. Native results go through the From overloads to become a Status.
 */
#include "codecs/archive/archive.h"

#include "codecs/arc/arc.h"
#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"

namespace codec {
namespace {

// Each codec's own results, as the one code.
template <typename Native>
struct Pair {
    Native native;
    Code code;
};

// Linear search in which the first match wins; N is deduced from the array, so a table can grow
// without a count to update. A native value without a row gives `otherwise`. Success has no row in
// the tables, so each From must deal with it before calling this.
template <typename Native, size_t N>
Code CodeIn(const Pair<Native> (&table)[N], Native native, Code otherwise) {
    for (const Pair<Native>& p : table)
        if (p.native == native) return p.code;
    return otherwise;
}

// --- ZIP -----------------------------------------------------------------------

constexpr Pair<zip::Result> kZipCodes[] = {
    {zip::Result::kCrcMismatch, Code::kBadCrc},    {zip::Result::kBadData, Code::kBadData},
    {zip::Result::kTruncated, Code::kTruncated},    {zip::Result::kBadArchive, Code::kBadArchive},
    {zip::Result::kNotZip, Code::kNotArchive},      {zip::Result::kAmbiguous, Code::kAmbiguous},
    {zip::Result::kMultiDisk, Code::kMultiDisk},    {zip::Result::kEncrypted, Code::kEncrypted},
    {zip::Result::kUnsupported, Code::kUnsupported}, {zip::Result::kWrongSize, Code::kWrongSize},
    {zip::Result::kReadError, Code::kReadError},    {zip::Result::kWriteError, Code::kWriteError},
};

Status From(const zip::Status& s) {
    if (s.ok()) return Status();
    // The codec's own message is preferred because it can be more specific; the result's fixed
    // name stands in when there is none.
    return Status(CodeIn(kZipCodes, s.result, Code::kBadArchive),
                  s.message.empty() ? zip::ResultName(s.result) : s.message);
}

Status ZipList(Format, Input& in, Listing& out) {
    zip::Archive a;
    zip::Status st = zip::ReadArchive(in, a);
    // On failure nothing is copied, so the listing stays empty, unlike ArcList and LzhList, which
    // keep what was read.
    if (!st.ok()) return From(st);
    for (zip::Member& z : a.members) {
        Member m;
        m.name.assign(z.name.begin(), z.name.end());
        m.utf8 = z.name_is_utf8;
        // The high byte is the host system and the low byte is dropped: 0x0314 gives 3, Unix.
        m.host = uint8_t(z.version_made_by >> 8);
        m.has_unicode_path = z.has_unicode_path;
        m.unicode_path.assign(z.unicode_path.begin(), z.unicode_path.end());
        m.method = z.method;
        m.flags = z.flags;
        m.packed_size = z.compressed_size;
        m.size = z.uncompressed_size;
        m.crc = z.crc32;
        m.date = z.dos_date, m.time = z.dos_time;
        m.attr = z.DosAttributes(), m.has_attr = true;
        m.comment = std::move(z.comment);
        // Adding the prefix makes the offset count from the start of the input, past any bytes in
        // front: a record at 100 behind a 5000-byte program gives 5100.
        m.header_offset = z.local_header_offset + a.prefix_size;
        m.data_offset = z.data_offset;
        out.members.push_back(std::move(m));
    }
    out.comment = std::move(a.comment);
    out.end_record = a.end_at;
    for (const zip::Range& r : a.outside) out.outside.push_back({r.start, r.end});
    // Damage does not make the status a failure, so a caller has to look at this flag as well.
    out.damaged = a.damaged;
    out.damage = std::move(a.damage);
    return Status();
}

// What the decoders read of a member, back in the codec's own form.
zip::Member ZipMember(const Member& m) {
    // Fields not set here, such as the comment, the Unicode path and the header offset, keep the
    // codec's defaults.
    zip::Member z;
    z.name.assign(m.name.begin(), m.name.end());
    z.name_is_utf8 = m.utf8;
    z.flags = m.flags;
    z.method = m.method;
    z.dos_date = m.date, z.dos_time = m.time;
    z.crc32 = m.crc;
    z.compressed_size = m.packed_size;
    z.uncompressed_size = m.size;
    z.data_offset = m.data_offset;
    return z;
}

Status ZipDecode(Format, Input& in, const Member& m, Output& out) {
    return From(zip::ExtractMember(in, ZipMember(m), out));
}

bool ZipDecodable(Format, const Member& m) {
    // The first test takes each number from 0 through kImploded; the two deflate methods are
    // compared one by one.
    return m.method <= zip::kImploded || m.method == zip::kDeflated || m.method == zip::kDeflate64;
}

// --- ARC and PAK ---------------------------------------------------------------

constexpr Pair<arc::Status> kArcCodes[] = {
    {arc::Status::NotArchive, Code::kNotArchive}, {arc::Status::Truncated, Code::kTruncated},
    {arc::Status::UnknownMethod, Code::kUnsupported}, {arc::Status::BadData, Code::kBadData},
    {arc::Status::BadSize, Code::kWrongSize},     {arc::Status::BadCrc, Code::kBadCrc},
    {arc::Status::ReadError, Code::kReadError},   {arc::Status::WriteError, Code::kWriteError},
};

Status From(arc::Status s) {
    if (s == arc::Status::Ok) return Status();
    return Status(CodeIn(kArcCodes, s, Code::kBadArchive), arc::StatusText(s));
}

// The one difference between ARC and PAK here. It bounds both decoding and ArcDecodable, so the
// two agree on the highest method.
uint8_t LastMethod(Format f) { return f == Format::kPak ? arc::kLastPakMethod : arc::kLastArcMethod; }

Status ArcList(Format, Input& in, Listing& out) {
    std::vector<arc::Member> members;
    arc::Extent extent;
    arc::Status st = arc::ReadDirectory(in, members, &extent);
    // Runs before st is looked at, so that members read ahead of a failure reach the caller
    // together with the error.
    for (const arc::Member& a : members) {
        Member m;
        m.name = a.name;
        m.method = a.method;
        m.packed_size = a.packed_size;
        m.size = a.size;
        m.crc = a.crc;
        m.date = a.date, m.time = a.time;
        m.header_offset = a.header_offset;
        m.data_offset = a.data_offset;
        out.members.push_back(std::move(m));
    }
    out.start = extent.start, out.end = extent.end;
    return From(st);
}

Status ArcDecode(Format f, Input& in, const Member& m, Output& out) {
    arc::Member a;
    a.name = m.name;
    // Member is wide enough for every format, so values are narrowed on the way back. ArcList
    // filled them from these same fields; a larger value put in by a caller would lose its high
    // bits, a crc of 0x12345 becoming 0x2345.
    a.method = uint8_t(m.method);
    a.packed_size = uint32_t(m.packed_size);
    a.size = uint32_t(m.size);
    a.date = m.date, a.time = m.time;
    a.crc = uint16_t(m.crc);
    a.header_offset = m.header_offset;
    a.data_offset = m.data_offset;
    return From(arc::Extract(in, a, LastMethod(f), out));
}

// Method 0 is refused for both formats. Method 10 passes for kPak, whose limit is 11, but not for
// kArc, whose limit is 9.
bool ArcDecodable(Format f, const Member& m) { return m.method != 0 && m.method <= LastMethod(f); }

// --- LZH -----------------------------------------------------------------------

constexpr Pair<lzh::Status> kLzhCodes[] = {
    {lzh::Status::End, Code::kNotArchive},         {lzh::Status::Truncated, Code::kTruncated},
    {lzh::Status::Corrupt, Code::kBadData},        {lzh::Status::Unsupported, Code::kUnsupported},
    {lzh::Status::CrcError, Code::kBadCrc},        {lzh::Status::IoError, Code::kReadError},
    {lzh::Status::NotArchive, Code::kNotArchive},  {lzh::Status::BytesAfterEnd, Code::kBytesAfterEnd},
};

// The codec has one result for a failed read and a refused write; refused
// tells them apart where a member is decoded.
Status From(lzh::Status s, bool refused = false) {
    if (s == lzh::Status::Ok) return Status();
    // `refused` matters for IoError alone; a CRC error after a refused write would still be
    // kBadCrc. LzhList leaves it false, so an IoError there is a read error.
    Code c = s == lzh::Status::IoError && refused ? Code::kWriteError : CodeIn(kLzhCodes, s, Code::kBadData);
    return Status(c, lzh::status_text(s));
}

Status LzhList(Format f, Input& in, Listing& out) {
    uint64_t start = 0;
    if (f == Format::kLzhProgram) {
        start = lzh::find_archive(in);
        // An offset at or past the end of the input means that no archive was found. An empty
        // input ends here too, since 0 >= 0.
        if (start >= in.Size()) return Status(Code::kNotArchive, "no archive found in the program");
    }
    std::vector<lzh::Member> members;
    lzh::Extent extent;
    lzh::Status st = lzh::list_members(in, members, start, &extent);
    // As in ArcList, members are copied whatever st says, which is how a kBytesAfterEnd result
    // still carries the full list.
    for (const lzh::Member& l : members) {
        Member m;
        m.name = l.name;
        m.dir = l.dir;
        m.method_id = l.method;
        m.packed_size = l.csize;
        m.size = l.usize;
        m.crc = l.crc;
        m.date = l.dos_date, m.time = l.dos_time;
        m.unix_time = l.unix_time, m.has_unix_time = l.has_unix_time;
        m.attr = l.attr, m.has_attr = true;
        m.level = l.level, m.os = l.os;
        m.header_offset = l.header_offset;
        m.data_offset = l.data_offset;
        out.members.push_back(std::move(m));
    }
    out.start = extent.start, out.end = extent.end;
    return From(st);
}

// Passes the bytes on and remembers whether the output refused them.
class Watched : public Output {
public:
    // Keeps a reference, so the wrapped output must outlive this object.
    explicit Watched(Output& out) : out_(out) {}
    bool Write(const void* p, size_t n) override {
        if (out_.Write(p, n)) return true;
        // Once set it stays set, even if a later write succeeds.
        refused = true;
        return false;
    }
    bool refused = false;

private:
    Output& out_;
};

Status LzhDecode(Format, Input& in, const Member& m, Output& out) {
    lzh::Member l;
    l.name = m.name;
    l.dir = m.dir;
    l.method = m.method_id;
    l.csize = uint32_t(m.packed_size);
    l.usize = uint32_t(m.size);
    l.dos_date = m.date, l.dos_time = m.time;
    l.unix_time = m.unix_time, l.has_unix_time = m.has_unix_time;
    l.attr = m.attr;
    l.crc = uint16_t(m.crc);
    l.level = m.level, l.os = m.os;
    l.header_offset = size_t(m.header_offset);
    l.data_offset = size_t(m.data_offset);
    Watched watched(out);
    lzh::Status st = lzh::decode_member(in, l, watched);
    // Read only after decoding has ended. If out turns a write down, the codec's IoError becomes
    // kWriteError; if the input fails, refused is still false and the same IoError becomes
    // kReadError.
    return From(st, watched.refused);
}

bool LzhDecodable(Format, const Member& m) {
    // Compares the text, not the pointers. The directory entry "-lhd-" counts as decodable, while
    // an id outside the list, such as "-lh1-", does not.
    for (const char* id : {"-lh0-", "-lz4-", "-lhd-", "-lh4-", "-lh5-", "-lh6-", "-lh7-"})
        if (m.method_id == id) return true;
    return false;
}

// --- the table -----------------------------------------------------------------

struct Entry {
    Format format;
    // Every row shares these signatures, so functions that serve one format take a Format they
    // ignore.
    Status (*list)(Format, Input&, Listing&);
    Status (*decode)(Format, Input&, const Member&, Output&);
    bool (*decodable)(Format, const Member&);
};

// A new Format needs a row here. Formats that share functions are told apart by the Format passed
// in: ArcDecode uses it for the method limit, LzhList to decide whether to search for the archive.
constexpr Entry kFormats[] = {
    {Format::kZip, ZipList, ZipDecode, ZipDecodable},
    {Format::kArc, ArcList, ArcDecode, ArcDecodable},
    {Format::kPak, ArcList, ArcDecode, ArcDecodable},
    {Format::kLzh, LzhList, LzhDecode, LzhDecodable},
    {Format::kLzhProgram, LzhList, LzhDecode, LzhDecodable},
};

const Entry& EntryOf(Format f) {
    for (const Entry& e : kFormats)
        if (e.format == f) return e;
    // The reference must name some row, so a format without one is handled as ZIP.
    return kFormats[0];
}

}  // namespace

Status List(Format f, Input& in, Listing& out) {
    // The listers append to members, so without this a reused Listing would keep the entries of
    // the previous archive.
    out = Listing();
    return EntryOf(f).list(f, in, out);
}

Status Decode(Format f, Input& in, const Member& m, Output& out) { return EntryOf(f).decode(f, in, m, out); }

bool Decodable(Format f, const Member& m) { return EntryOf(f).decodable(f, m); }

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) { return zip::Crc32(data, size, crc); }

}  // namespace codec
