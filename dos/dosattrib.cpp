#include "dos/dosattrib.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "dos/errors.h"
#include "dos/find.h"

namespace dos {
namespace {

constexpr const char* kName = "user.DOSATTRIB";
constexpr uint32_t kAttribValid = 0x1;  // XATTR_DOSINFO_ATTRIB of versions 3 to 5
constexpr size_t kLongestValue = 4096;  // far more than any version takes

uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void PutLe(std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Where the parts of a value lie. NDR aligns each field to its size from the
// start of the value: the version to 2, the record (after its uint16 switch)
// to 4.
struct Layout {
    std::string hex;          // the leading text, without its NUL
    bool compat = false;      // the text is the whole value
    uint16_t version = 0;
    size_t attribAt = 0;      // of the attribute word, in a versioned value
    size_t flagsAt = 0;       // of valid_flags (versions 3 to 5), else 0
};

bool HexAttrib(const std::string& hex, uint32_t& attrib) {
    if (hex.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(hex.c_str(), &end, 16);  // "0x" is taken as a prefix
    if (end == hex.c_str()) return false;
    attrib = uint32_t(v);
    return true;
}

bool Lay(const uint8_t* p, size_t n, Layout& l) {
    if (n == 0) return false;
    size_t nul = 0;
    while (nul < n && p[nul] != 0) ++nul;
    l.hex.assign(reinterpret_cast<const char*>(p), nul);
    size_t at = nul + 1;
    if (at >= n) {  // the old form: a text alone, with or without its NUL
        l.compat = true;
        return true;
    }
    at = (at + 1) & ~size_t(1);
    if (at + 4 > n) return false;
    l.version = uint16_t(Le(p + at, 2));
    uint16_t level = uint16_t(Le(p + at + 2, 2));
    size_t record = (at + 4 + 3) & ~size_t(3);
    if (level != l.version) return false;
    if (l.version == 1) l.attribAt = record;
    else if (l.version >= 2 && l.version <= 5) l.attribAt = record + 4;
    else return false;
    if (l.version >= 3) l.flagsAt = record;
    return l.attribAt + 4 <= n;
}

std::string HexText(uint32_t attrib) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(attrib));
    return text;
}

int Err() { return FromErrno(errno); }

bool Unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

}  // namespace

bool ParseDosAttrib(const uint8_t* value, size_t size, uint32_t& attrib) {
    Layout l;
    if (!Lay(value, size, l)) {
        // A record this reader does not know may still lead with the text.
        size_t nul = 0;
        while (nul < size && value[nul] != 0) ++nul;
        return HexAttrib(std::string(reinterpret_cast<const char*>(value), nul), attrib);
    }
    if (l.compat) return HexAttrib(l.hex, attrib);
    attrib = Le(value + l.attribAt, 4);
    return true;
}

std::vector<uint8_t> EncodeDosAttrib(uint32_t attrib) {
    // text "" (NUL, pad), version 5, switch 5, pad, valid_flags, attrib, create_time
    std::vector<uint8_t> v(24, 0);
    PutLe(v, 2, 5, 2);
    PutLe(v, 4, 5, 2);
    PutLe(v, 8, kAttribValid, 4);
    PutLe(v, 12, attrib, 4);
    return v;
}

void PatchDosAttrib(std::vector<uint8_t>& value, uint32_t attrib) {
    Layout l;
    std::string hex = HexText(attrib);
    uint32_t old = 0;
    if (Lay(value.data(), value.size(), l)) {
        if (l.compat && HexAttrib(l.hex, old)) {
            bool nul = value.size() > l.hex.size();
            value.assign(hex.begin(), hex.end());
            if (nul) value.push_back(0);
            return;
        }
        // The text may only change where its length stays, or the record would move.
        if (!l.compat && (l.hex.empty() || l.hex.size() == hex.size())) {
            if (!l.hex.empty()) std::copy(hex.begin(), hex.end(), value.begin());
            PutLe(value, l.attribAt, attrib, 4);
            if (l.flagsAt) PutLe(value, l.flagsAt, Le(value.data() + l.flagsAt, 4) | kAttribValid, 4);
            return;
        }
    }
    value = EncodeDosAttrib(attrib);
}

uint8_t HostHiddenSystem(const std::string& hostPath) {
    uint8_t buf[256];
    ssize_t n = getxattr(hostPath.c_str(), kName, buf, sizeof buf);
    if (n <= 0) return 0;
    uint32_t attrib = 0;
    if (!ParseDosAttrib(buf, size_t(n), attrib)) return 0;
    return uint8_t(attrib & (kHidden | kSystem));
}

int SetHostHiddenSystem(const std::string& hostPath, uint8_t attr) {
    const uint32_t attrib = uint32_t(attr & (kReadOnly | kHidden | kSystem)) | kArchive;
    std::vector<uint8_t> value(kLongestValue);
    ssize_t n = getxattr(hostPath.c_str(), kName, value.data(), value.size());
    if (n < 0) {
        if (errno != ENODATA && !Unsupported(errno)) return Err();
        if (!(attr & (kHidden | kSystem)) || Unsupported(errno)) return kOk;
        value = EncodeDosAttrib(attrib);
    } else {
        value.resize(size_t(n));
        PatchDosAttrib(value, attrib);
    }
    if (setxattr(hostPath.c_str(), kName, value.data(), value.size(), 0) == 0) return kOk;
    return Unsupported(errno) ? kOk : Err();
}

int MarkHiddenSystem(int fd, uint8_t attr) {
    if (!(attr & (kHidden | kSystem))) return kOk;
    std::vector<uint8_t> value =
        EncodeDosAttrib(uint32_t(attr & (kReadOnly | kHidden | kSystem)) | kArchive);
    if (fsetxattr(fd, kName, value.data(), value.size(), 0) == 0) return kOk;
    return Unsupported(errno) ? kOk : Err();
}

}  // namespace dos
