/*
 * Builds ZIP archives and compressed streams in memory for the decoder tests, together with the
 * plain bytes and digests they are checked against. MakeZip writes a whole archive from a list of
 * entries, and the With... functions at the end take its output and bend it into shapes with
 * shifted offsets, cut comments or two directories. Imploded and Expand read the same list of
 * operations, one giving the packed form and the other the expected output. The functions share no
 * state; multi-byte fields are written low byte first.
 */
#include "test_util.h"

#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace ziptest {

uint32_t Crc32(const Bytes& data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }

// Fills two buffers in one pass: local records and data go to `out`, directory records to
// `central`, which is appended once every local offset is known. Counts, name lengths and comment
// lengths must fit their 16-bit fields.
Bytes MakeZip(const std::vector<Entry>& entries, const std::string& comment) {
    Bytes out, central;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
        // `data` doubles as the body only for method 0 without a payload. For another method an
        // empty payload stays empty, while the CRC and plain size still come from `data`.
        const Bytes& body = e.method == 0 && e.payload.empty() ? e.data : e.payload;
        uint32_t crc = Crc32(e.data);
        uint32_t offset = uint32_t(out.size());
        uint16_t flags = uint16_t(e.flags | (e.descriptor ? 8 : 0));
        // `declared` changes the directory alone; the local record and descriptor keep the real
        // size of `data`.
        uint64_t size = e.declared ? e.declared : e.data.size();
        Bytes extra;
        // A size above 32 bits moves to an extra field, id 1 with 8 bytes, low half first.
        // 0x100000002 is written as 2 then 1, and the ordinary size field holds 0xFFFFFFFF.
        if (size > 0xFFFFFFFFu) {
            Put16(extra, 1);
            Put16(extra, 8);
            Put32(extra, uint32_t(size));
            Put32(extra, uint32_t(size >> 32));
        }
        // The index must name an earlier entry, since `offsets` holds only those already handled.
        // Pushing the borrowed offset too keeps indexes in step with `entries` and lets one alias
        // point at another.
        if (e.same_data_as >= 0) offset = offsets[size_t(e.same_data_as)];
        offsets.push_back(offset);
        if (e.same_data_as < 0) {
            Put32(out, 0x04034b50);
            Put16(out, 20);
            Put16(out, flags);
            Put16(out, e.method);
            Put16(out, e.time);
            Put16(out, e.date);
            Put32(out, e.descriptor ? 0 : crc);
            Put32(out, e.descriptor ? 0 : uint32_t(body.size()));
            Put32(out, e.descriptor ? 0 : uint32_t(e.data.size()));
            Put16(out, uint16_t(e.name.size()));
            Put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), body.begin(), body.end());
            if (e.descriptor) {
                Put32(out, 0x08074b50);
                Put32(out, crc);
                Put32(out, uint32_t(body.size()));
                Put32(out, uint32_t(e.data.size()));
            }
        }
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, flags);
        Put16(central, e.method);
        Put16(central, e.time);
        Put16(central, e.date);
        Put32(central, crc);
        Put32(central, uint32_t(body.size()));
        Put32(central, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size));
        Put16(central, uint16_t(e.name.size()));
        Put16(central, uint16_t(extra.size()));
        Put16(central, uint16_t(e.comment.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.external_attr);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), extra.begin(), extra.end());
        central.insert(central.end(), e.comment.begin(), e.comment.end());
    }
    // Must be read before the directory is appended: at this moment `out` ends exactly where the
    // directory will start.
    uint32_t cd_offset = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint16_t(entries.size()));
    Put16(out, uint16_t(entries.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, cd_offset);
    Put16(out, uint16_t(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

// Negative window bits make zlib emit raw deflate, with no header or trailer. deflateBound needs
// the initialised stream, and a buffer of that size lets a single Z_FINISH call complete the
// output.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {

// c must lie between 1 and 31, as a shift by 32 is undefined; the table `r` stays within 4 to 23.
uint32_t Rotl(uint32_t x, unsigned c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

std::string Md5Hex(const Bytes& data) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const unsigned r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    Bytes msg = data;
    uint64_t bits = uint64_t(data.size()) * 8;
    // Padding ends 8 bytes short of a block so the bit count fills it. Three bytes grow to 4, then
    // 56, then 64; 56 bytes have no room left and grow to 128.
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) msg.push_back(0);
    for (int i = 0; i < 8; ++i) msg.push_back(uint8_t(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(msg[off + 4 * i]) | uint32_t(msg[off + 4 * i + 1]) << 8 |
                   uint32_t(msg[off + 4 * i + 2]) << 16 | uint32_t(msg[off + 4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Each group of 16 steps uses every message word once, in its own order: step 16 takes
        // word 1, step 17 word 6, step 32 word 5.
        for (unsigned i = 0; i < 64; ++i) {
            uint32_t f;
            unsigned g;
            if (i < 16) f = (b & c) | (~b & d), g = i;
            else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else f = c ^ (b | ~d), g = (7 * i) % 16;
            // `f` was computed from the old b, c and d, so the registers may shift now; `a` is
            // replaced last because the sum still needs it.
            uint32_t t = d;
            d = c;
            c = b;
            b = b + Rotl(a + f + k[i] + w[g], r[i]);
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    std::string hex;
    char buf[3];
    // Each word prints low byte first, so 0x67452301 would read 01234567.
    for (uint32_t v : h)
        for (int i = 0; i < 4; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", unsigned((v >> (8 * i)) & 0xFF));
            hex += buf;
        }
    return hex;
}

// Writes the trees, then one flag bit per operation: 1 for a literal, 0 for a match. The first
// byte of a tree is its count of following bytes less one.
Bytes Imploded(const std::vector<Op>& ops, bool big, bool lit_tree, int min_match) {
    BitWriter w;
    if (lit_tree) {
        w.Byte(15);
        for (int i = 0; i < 16; ++i) w.Byte(0xF7);  // 16 x (16 symbols of 8 bits)
    }
    // The length and distance trees have the same flat shape, so one loop serves for both.
    for (int t = 0; t < 2; ++t) {
        w.Byte(3);
        for (int i = 0; i < 4; ++i) w.Byte(0xF5);  // 4 x (16 symbols of 6 bits)
    }
    const unsigned low_bits = big ? 7 : 6;
    for (const Op& op : ops) {
        if (op.literal >= 0) {
            w.Put(1, 1);
            if (lit_tree) w.PutCode(255 - op.literal, 8);
            else w.Byte(uint8_t(op.literal));
            continue;
        }
        w.Put(0, 1);
        // Distance is stored less one, low bits raw and the upper six as a code, which reaches
        // 4096 or 8192. With `big`, 5000 becomes 4999: low bits 7, upper part 39, code 24.
        size_t d = op.dist - 1;
        w.Put(unsigned(d & ((1u << low_bits) - 1)), low_bits);
        w.PutCode(63 - unsigned(d >> low_bits), 6);
        // `len` must not be below `min_match`, or this unsigned subtraction wraps. Symbol 63
        // announces an extra byte: length 70 with a minimum of 2 gives 68, so code 0 and then 5.
        // The longest length is min_match + 318.
        size_t sym = op.len - min_match;
        if (sym >= 63) {
            w.PutCode(0, 6);
            w.Byte(uint8_t(sym - 63));
        } else {
            w.PutCode(63 - unsigned(sym), 6);
        }
    }
    return w.bytes();
}

Bytes Expand(const std::vector<Op>& ops) {
    Bytes out;
    for (const Op& op : ops) {
        if (op.literal >= 0) {
            out.push_back(uint8_t(op.literal));
            continue;
        }
        // Copying byte by byte lets a match read what it has just written: distance 1 repeats the
        // last byte. The start check is repeated too, so a match may begin with zeros and run on
        // into real output.
        for (size_t k = 0; k < op.len; ++k)
            out.push_back(out.size() >= op.dist ? out[out.size() - op.dist] : 0);
    }
    return out;
}

std::vector<std::string> ZipVectors(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // The lower-case copy serves only the comparison; the name is returned as the folder
            // spells it, without the path.
            std::string n = e->d_name, lower = n;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps runs alike.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ziptest

namespace ziptest {
namespace {

// Neither reader checks bounds; the caller must ensure the whole field lies inside `b`.
uint32_t At32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t At16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The last end record of a comment-less archive that MakeZip wrote.
size_t LastEnd(const Bytes& b) { return b.size() - 22; }

}  // namespace

// `zip` must have no archive comment, because its end record is taken to be the last 22 bytes.
Bytes WithProgramInFront(const Bytes& zip, size_t n, bool counted) {
    Bytes out(n, 'M');
    out.insert(out.end(), zip.begin(), zip.end());
    if (!counted) return out;
    size_t end = n + LastEnd(zip);
    // Read before the end record is patched below; afterwards the stored offset would already
    // include n, and p would count it twice.
    size_t p = n + At32(out, end + 16), cd_end = p + At32(out, end + 12);
    Set32(out, end + 16, At32(out, end + 16) + uint32_t(n));
    while (p < cd_end) {
        Set32(out, p + 42, At32(out, p + 42) + uint32_t(n));
        // A directory record is 46 fixed bytes plus name, extra field and comment: a five-letter
        // name alone makes 51.
        p += 46 + At16(out, p + 28) + At16(out, p + 30) + At16(out, p + 32);
    }
    return out;
}

// MakeZip declares the comment with its filler, and the filler is then cut off. An inner archive
// of 100 bytes with 10 missing is declared as 110 while 100 remain.
Bytes WithArchiveInComment(const std::vector<Entry>& outer, const Bytes& inner, size_t missing) {
    std::string comment(inner.begin(), inner.end());
    comment.append(missing, 'x');
    Bytes out = MakeZip(outer, comment);
    out.resize(out.size() - missing);
    return out;
}

// Needs at least one entry, whose directory record is copied into the comment. The second MakeZip
// call repeats the same bytes up to the comment length, so the local offset in the copy still
// holds.
Bytes WithSecondDirectory(const std::vector<Entry>& entries) {
    Bytes plain = MakeZip(entries);
    size_t first = At32(plain, LastEnd(plain) + 16);
    size_t len = 46 + At16(plain, first + 28) + At16(plain, first + 30) + At16(plain, first + 32);
    // The comment starts where the plain archive ends.
    Bytes comment(plain.begin() + long(first), plain.begin() + long(first + len));
    Put32(comment, 0x06054b50);
    Put32(comment, 0);
    Put16(comment, 1);
    Put16(comment, 1);
    Put32(comment, uint32_t(len));
    // In the final archive the comment begins at plain.size(), so that is where the copied
    // directory lies, directly followed by this end record.
    Put32(comment, uint32_t(plain.size()));
    Put16(comment, 0);
    return MakeZip(entries, std::string(comment.begin(), comment.end()));
}

}  // namespace ziptest
