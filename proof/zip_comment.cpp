#include "proof/zip_comment.h"

#include <algorithm>
#include <cstdint>

#include "dos/errors.h"
#include "dos/files.h"
#include "dos/names.h"

namespace proof {
namespace {

constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;

struct Tail {
    dos::File file;
    int64_t size = 0;
    int64_t start = 0;  // file offset of bytes[0]
    std::vector<uint8_t> bytes;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr size_t kCentralSize = 46;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocator64Size = 20;

bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

bool LoadTail(std::string_view dosPath, dos::File::Mode mode, Tail& t, std::string& why) {
    if (int e = t.file.Open(dosPath, mode))
        return Fail(why, std::string("cannot be opened: ") + dos::ErrorText(e));
    if (int e = t.file.Size(t.size)) return Fail(why, dos::ErrorText(e));
    int64_t want = int64_t(kEndSize + kLongestComment);
    t.start = t.size > want ? t.size - want : 0;
    t.bytes.resize(size_t(t.size - t.start));
    size_t got = 0;
    if (int e = t.file.Seek(t.start)) return Fail(why, dos::ErrorText(e));
    if (int e = t.file.Read(t.bytes.data(), t.bytes.size(), got)) return Fail(why, dos::ErrorText(e));
    if (got != t.bytes.size()) return Fail(why, "it changed while it was read");
    return true;
}

// The local header offset of a central entry, from its ZIP64 extra field when
// the entry says so; the extra field lists only the values the entry left out.
uint64_t Local64(const std::vector<uint8_t>& header, const uint8_t* extra, size_t length) {
    uint64_t offset = Le32(&header[42]);
    if (offset != 0xFFFFFFFF) return offset;
    for (size_t at = 0; at + 4 <= length;) {
        size_t id = Le16(extra + at), size = Le16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == 1) {
            // The sizes come first, each only when the entry left it out.
            size_t skip = (Le32(&header[24]) == 0xFFFFFFFF ? 8 : 0) +
                          (Le32(&header[20]) == 0xFFFFFFFF ? 8 : 0);
            if (skip + 8 <= size) return Le64(extra + at + 4 + skip);
        }
        at += 4 + size;
    }
    return offset;
}

// Index into t.bytes of the end record; exact: only one that closes the file.
bool FindEnd(const Tail& t, bool exact, size_t& at) {
    const std::vector<uint8_t>& b = t.bytes;
    if (b.size() < kEndSize) return false;
    bool found = false;
    for (size_t pos = b.size() - kEndSize + 1; pos-- > 0;) {
        if (!(b[pos] == 'P' && b[pos + 1] == 'K' && b[pos + 2] == 5 && b[pos + 3] == 6)) continue;
        size_t end = pos + kEndSize + Le16(&b[pos + 20]);
        if (end == b.size()) {
            at = pos;
            return true;
        }
        if (!exact && end < b.size() && !found) {
            found = true;
            at = pos;
        }
    }
    return found;
}

}  // namespace

bool ReadZipComment(std::string_view dosPath, std::vector<uint8_t>& comment, std::string& why) {
    Tail t;
    if (!LoadTail(dosPath, dos::File::kRead, t, why)) return false;
    size_t at = 0;
    if (!FindEnd(t, false, at)) return Fail(why, "no ZIP end record");
    const uint8_t* c = &t.bytes[at + kEndSize];
    comment.assign(c, c + Le16(&t.bytes[at + 20]));
    return true;
}

bool ReadZipOutside(std::string_view dosPath, ZipOutside& out, std::string& why) {
    out = ZipOutside();
    Tail t;
    if (!LoadTail(dosPath, dos::File::kRead, t, why)) return false;
    size_t at = 0;
    if (!FindEnd(t, false, at)) return Fail(why, "no ZIP end record");
    const uint8_t* end = &t.bytes[at];
    int64_t record = t.start + int64_t(at);
    out.trailingBytes = uint64_t(t.size - record) - kEndSize - Le16(end + 20);
    uint64_t entries = Le16(end + 10), cdSize = Le32(end + 12), cdOffset = Le32(end + 16);
    int64_t cdEnd = record;  // where the central directory ends in the file
    bool marked = entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF;
    if (at >= kLocator64Size && Le32(end - kLocator64Size) == kLocator64Signature) {
        // ZIP64 (some packers write it for any archive): the ZIP64 end record
        // just before the locator, as every packer writes it.
        if (at < kLocator64Size + kEnd64Size || Le32(end - kLocator64Size - kEnd64Size) != kEnd64Signature)
            return Fail(why, "its ZIP64 end record is not where it belongs");
        const uint8_t* end64 = end - kLocator64Size - kEnd64Size;
        entries = Le64(end64 + 32), cdSize = Le64(end64 + 40), cdOffset = Le64(end64 + 48);
        cdEnd = record - int64_t(kLocator64Size + kEnd64Size);
    } else if (marked) {
        return Fail(why, "its ZIP64 end record is missing");
    }
    if (uint64_t(cdEnd) < cdSize || uint64_t(cdEnd) - cdSize < cdOffset)
        return Fail(why, "its central directory is not where its end record says");
    int64_t cdStart = cdEnd - int64_t(cdSize);
    out.prefixBytes = uint64_t(cdStart) - cdOffset;

    // One entry at a time: the memory stays that of one header and one name.
    if (int e = t.file.Seek(cdStart)) return Fail(why, dos::ErrorText(e));
    std::vector<uint8_t> header(kCentralSize), skipped;
    uint64_t first = UINT64_MAX;
    for (uint64_t i = 0; i < entries; ++i) {
        size_t got = 0;
        if (int e = t.file.Read(header.data(), kCentralSize, got)) return Fail(why, dos::ErrorText(e));
        if (got != kCentralSize || Le32(header.data()) != kCentralSignature)
            return Fail(why, "its central directory is cut short");
        size_t nameLength = Le16(&header[28]), extraLength = Le16(&header[30]);
        size_t commentLength = Le16(&header[32]);
        skipped.resize(nameLength + extraLength + commentLength);
        if (int e = t.file.Read(skipped.data(), skipped.size(), got)) return Fail(why, dos::ErrorText(e));
        if (got != skipped.size()) return Fail(why, "its central directory is cut short");
        std::string name(skipped.begin(), skipped.begin() + long(nameLength)), text;
        if (commentLength > 0 && out.commentedMember.empty()) out.commentedMember = name;
        // Bit 11: the name is UTF-8, else code page 437.
        if ((Le16(&header[8]) & 0x800) && dos::Utf8ToCp437(name, text)) name = text;
        if (out.unfitMember.empty() && !dos::IsValidName83(dos::Upper(name)))
            out.unfitMember = name;  // as stored: a long name reads as its owner wrote it
        uint64_t offset = Local64(header, skipped.data() + nameLength, extraLength);
        first = std::min(first, offset);
    }
    // A self-extractor's program stands before the first member, whether the
    // offsets count it or not.
    if (entries > 0) out.prefixBytes += first;
    out.members = entries;
    return true;
}

bool WriteZipComment(std::string_view dosPath, const std::vector<uint8_t>& comment, std::string& why) {
    if (comment.size() > kLongestComment) return Fail(why, "the comment is too long");
    Tail t;
    if (!LoadTail(dosPath, dos::File::kReadWrite, t, why)) return false;
    size_t at = 0;
    if (!FindEnd(t, true, at)) return Fail(why, "no ZIP end record at its end");
    int64_t record = t.start + int64_t(at);
    uint8_t length[2] = {uint8_t(comment.size() & 0xFF), uint8_t(comment.size() >> 8)};
    int e = t.file.Truncate(record + int64_t(kEndSize));
    if (!e) e = t.file.Seek(record + 20);
    if (!e) e = t.file.Write(length, 2);
    if (!e && !comment.empty()) e = t.file.Write(comment.data(), comment.size());
    if (!e) e = t.file.Close();
    if (e) return Fail(why, std::string("cannot be written: ") + dos::ErrorText(e));
    return true;
}

}  // namespace proof
