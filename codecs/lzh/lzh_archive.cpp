// Member headers and whole members in memory: parsing levels 0-3, writing
// level 1.
#include "codecs/lzh/lzh.h"

#include <cstring>

#include "codecs/lzh/lh_decode.h"

namespace lzh {
namespace {

// More than any header of ours or of the tools we know; a longer one is
// taken as damage rather than read into memory.
constexpr uint32_t kMaxHeader = 1 << 20;

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t>& o, unsigned v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

bool looks_like_method(const uint8_t* p) {
    return p[0] == '-' && p[1] == 'l' && p[4] == '-';
}

// Level 0 names carry the whole path; either separator has been seen.
void split_path(const std::string& path, Member& m) {
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) {
        m.name = path;
        m.dir.clear();
    } else {
        m.name = path.substr(cut + 1);
        m.dir = path.substr(0, cut);
        for (char& c : m.dir)
            if (c == '/') c = '\\';
    }
}

// Applies one extended header (type byte, then `len` data bytes).
void apply_ext(Member& m, uint8_t type, const uint8_t* d, size_t len) {
    switch (type) {
    case 0x01:
        m.name.assign(reinterpret_cast<const char*>(d), len);
        break;
    case 0x02: {
        std::string dir;
        for (size_t i = 0; i < len; i++)
            dir.push_back(d[i] == 0xFF ? '\\' : char(d[i]));
        while (!dir.empty() && dir.back() == '\\') dir.pop_back();
        m.dir = dir;
        break;
    }
    case 0x40:
        if (len >= 1) m.attr = d[0];
        break;
    default:
        break;
    }
}

// Walks an extension chain starting at `pos` whose first size is `size`.
// Sizes are `width` bytes (2, or 4 at level 3) and count the type, the data
// and the next size. Headers of levels 2 and 3 carry their own length, so a
// chain that leaves them is damage, not a cut. Returns the end of the chain
// and where a header CRC (ext 0x00) sits, 0 when there is none.
Status walk_ext(const uint8_t* p, size_t limit, size_t pos, uint32_t size, unsigned width,
                Member& m, size_t* end, size_t* crc_at, bool bounded) {
    *crc_at = 0;
    while (size != 0) {
        if (size < 1 + width || pos > kMaxHeader || size > kMaxHeader - pos) return Status::Corrupt;
        if (size > limit || pos > limit - size) return bounded ? Status::Corrupt : Status::Truncated;
        if (p[pos] == 0x00 && size >= 3 + width) *crc_at = pos + 1;
        apply_ext(m, p[pos], p + pos + 1, size - 1 - width);
        uint32_t next = width == 2 ? u16(p + pos + size - 2) : u32(p + pos + size - 4);
        pos += size;
        size = next;
    }
    *end = pos;
    return Status::Ok;
}

// The header CRC covers the whole header with its own two bytes as zeros.
bool header_crc_ok(const uint8_t* p, size_t h, size_t crc_at) {
    static const uint8_t zeros[2] = {0, 0};
    uint16_t c = crc16(p, crc_at);
    c = crc16(zeros, 2, c);
    c = crc16(p + crc_at + 2, h - crc_at - 2, c);
    return c == u16(p + crc_at);
}

}  // namespace

const char* status_text(Status s) {
    switch (s) {
    case Status::Ok: return "ok";
    case Status::End: return "end of archive";
    case Status::Truncated: return "archive is cut short";
    case Status::Corrupt: return "damaged archive";
    case Status::Unsupported: return "unknown method or header";
    case Status::CrcError: return "CRC error";
    case Status::IoError: return "read or write failed";
    case Status::NotArchive: return "not an LZH archive";
    case Status::BytesAfterEnd: return "bytes after its end";
    }
    return "?";
}


Status parse_header(const uint8_t* p, size_t n, Member& m, size_t* header_len) {
    m = Member();
    if (n == 0 || p[0] == 0) return Status::End;
    if (n < 22) return Status::Truncated;
    m.level = p[20];
    m.method.assign(reinterpret_cast<const char*>(p + 2), 5);
    if (!looks_like_method(p + 2)) return Status::Corrupt;
    m.usize = u32(p + 11);
    size_t data_at = 0;

    if (m.level == 0 || m.level == 1) {
        size_t s = p[0];
        if (n < 2 + s) return Status::Truncated;
        unsigned sum = 0;
        for (size_t i = 2; i < 2 + s; i++) sum += p[i];
        if (uint8_t(sum) != p[1]) return Status::Corrupt;
        size_t nl = p[21];
        m.dos_time = u16(p + 15);
        m.dos_date = u16(p + 17);
        m.attr = p[19];
        if (m.level == 0) {
            if (24 + nl > 2 + s) return Status::Corrupt;
            split_path(std::string(reinterpret_cast<const char*>(p + 22), nl), m);
            m.crc = u16(p + 22 + nl);
            // An extended area after the CRC starts with its OS id.
            m.os = 2 + s > 24 + nl ? p[24 + nl] : 0;
            m.csize = u32(p + 7);
            data_at = 2 + s;
        } else {
            if (27 + nl > 2 + s) return Status::Corrupt;
            split_path(std::string(reinterpret_cast<const char*>(p + 22), nl), m);
            m.crc = u16(p + 22 + nl);
            m.os = p[24 + nl];
            size_t end, crc_at;
            Status st = walk_ext(p, n, 2 + s, u16(p + s), 2, m, &end, &crc_at, false);
            if (st != Status::Ok) return st;
            uint32_t ext = uint32_t(end - (2 + s));
            uint32_t skip = u32(p + 7);
            if (skip < ext) return Status::Corrupt;
            m.csize = skip - ext;
            data_at = end;
        }
    } else if (m.level == 2 || m.level == 3) {
        // Level 3 is level 2 with 4-byte sizes: a word size of 4 where the
        // header length was, the length after the OS id.
        bool l3 = m.level == 3;
        size_t base = l3 ? 32 : 26;
        if (l3 && u16(p) != 4) return Status::Unsupported;
        if (n < base) return Status::Truncated;
        uint32_t h = l3 ? u32(p + 24) : u16(p);
        if (h < base || h > kMaxHeader) return Status::Corrupt;
        if (n < h) return Status::Truncated;
        m.csize = u32(p + 7);
        m.unix_time = u32(p + 15);
        m.has_unix_time = true;
        m.crc = u16(p + 21);
        m.os = p[23];
        size_t end, crc_at;
        uint32_t first = l3 ? u32(p + 28) : u16(p + 24);
        Status st = walk_ext(p, h, base, first, l3 ? 4 : 2, m, &end, &crc_at, true);
        if (st != Status::Ok) return st;
        if (crc_at && !header_crc_ok(p, h, crc_at)) return Status::Corrupt;
        data_at = h;
    } else {
        return Status::Unsupported;
    }
    if (m.name.empty() && m.method != "-lhd-") return Status::Corrupt;
    m.header_offset = 0;
    m.data_offset = data_at;
    *header_len = data_at;
    return Status::Ok;
}

Status list_members(const uint8_t* data, size_t n, std::vector<Member>& out, size_t start,
                    Extent* extent) {
    codec::MemoryInput in(data, n);
    return list_members(in, out, start, extent);
}

size_t find_archive(const uint8_t* data, size_t n, size_t limit) {
    codec::MemoryInput in(data, n);
    return size_t(find_archive(in, limit));
}

Status decode_member(const uint8_t* archive, size_t n, const Member& m,
                     std::vector<uint8_t>& out) {
    out.clear();
    if (m.data_offset > n || n - m.data_offset < m.csize) return Status::Truncated;
    const uint8_t* src = archive + m.data_offset;
    if (m.method == "-lhd-") return Status::Ok;
    if (m.method == "-lh0-" || m.method == "-lz4-") {
        if (m.csize != m.usize) return Status::Corrupt;
        out.assign(src, src + m.csize);
    } else {
        unsigned bits;
        if (m.method == "-lh4-") bits = 12;
        else if (m.method == "-lh5-") bits = 13;
        else if (m.method == "-lh6-") bits = 15;
        else if (m.method == "-lh7-") bits = 16;
        else return Status::Unsupported;
        out.resize(m.usize);
        if (lh_decode(src, m.csize, bits, out.data(), out.size()) != LH_OK) {
            out.clear();
            return Status::Corrupt;
        }
    }
    if (crc16(out.data(), out.size()) != m.crc) return Status::CrcError;
    return Status::Ok;
}

void write_header(std::vector<uint8_t>& out, const Member& m) {
    size_t nl = m.name.size();
    if (nl > 230) nl = 230;  // the size byte must hold 25 + nl
    size_t start = out.size();
    out.push_back(uint8_t(25 + nl));
    out.push_back(0);
    for (size_t i = 0; i < 5; i++) out.push_back(uint8_t(i < m.method.size() ? m.method[i] : '-'));
    put32(out, m.csize);  // no extended headers: skip size = data size
    put32(out, m.usize);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    out.push_back(m.attr);
    out.push_back(1);
    out.push_back(uint8_t(nl));
    out.insert(out.end(), m.name.begin(), m.name.begin() + nl);
    put16(out, m.crc);
    out.push_back('M');
    put16(out, 0);
    unsigned sum = 0;
    for (size_t i = start + 2; i < out.size(); i++) sum += out[i];
    out[start + 1] = uint8_t(sum);
}

void append_member(std::vector<uint8_t>& archive, Member m, const uint8_t* data, size_t n) {
    append_member(archive, m, data, n, encode_lh5(data, n));
}

void append_member(std::vector<uint8_t>& archive, Member m, const uint8_t* data, size_t n,
                   const std::vector<uint8_t>& lh5) {
    m.usize = uint32_t(n);
    m.crc = crc16(data, n);
    m.level = 1;
    m.os = 'M';
    bool packed = n > 0 && !lh5.empty() && lh5.size() < n;  // empty: store
    m.method = packed ? "-lh5-" : "-lh0-";
    m.csize = uint32_t(packed ? lh5.size() : n);
    write_header(archive, m);
    if (packed) archive.insert(archive.end(), lh5.begin(), lh5.end());
    else archive.insert(archive.end(), data, data + n);
}

}  // namespace lzh
