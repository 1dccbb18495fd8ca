#include "proof/zip_comment.h"

#include "dos/errors.h"
#include "dos/files.h"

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
