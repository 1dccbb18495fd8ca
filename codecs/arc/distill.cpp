// Method 11 (PAK): LZ77 with an 8 KiB window. A Huffman tree sent at the
// start codes literals, the end and match lengths; match offsets use a fixed
// prefix code for their high six bits plus low bits whose count grows with
// the output written so far.
#include <memory>

#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {

constexpr int kMaxNodes = 0x274;
constexpr int kEnd = 256;
constexpr int kMinMatch = 3;
constexpr uint64_t kWindow = 8192;  // the farthest a match reaches

// The fixed offset code: lengths and codes as they arrive, first bit lowest.
constexpr uint8_t kOffsetLength[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr uint8_t kOffsetCode[64] = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
};

// Low offset bits: none for the first few bytes, then one more at each
// doubling, reached 0x3C bytes early.
int LowBits(uint64_t written) {
    int e = 0;
    for (uint64_t edge = 0x40; e < 7 && written >= edge - 0x3C; edge <<= 1) ++e;
    return e;
}

int ReadOffsetHigh(BitReaderLsb& bits) {
    uint32_t code = 0;
    for (int len = 1; len <= 8; ++len) {
        uint32_t b;
        if (!bits.Read(1, b)) return -1;
        code |= b << (len - 1);
        for (int i = 0; i < 64; ++i)
            if (kOffsetLength[i] == len && kOffsetCode[i] == code) return i;
    }
    return -1;
}

}  // namespace

Status Undistill(codec::Reader& in, Sink& out) {
    uint8_t head[3];
    if (in.Read(head, 3) < 3) return Status::BadData;
    int count = Get16(head);
    int width = head[2];
    if (count < 2 || count > kMaxNodes || width > 16) return Status::BadData;
    BitReaderLsb bits(in);
    int nodes[kMaxNodes];
    for (int i = 0; i < count; ++i) {
        uint32_t v;
        if (!bits.Read(width, v)) return Status::BadData;
        nodes[i] = int(v);
    }

    // The last 8 KiB written, for matches.
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
    uint64_t written = 0;
    auto put = [&](uint8_t c) {
        window[written++ & (kWindow - 1)] = c;
        return out.Put(c);
    };

    for (;;) {
        int node = count - 2;
        int symbol;
        for (;;) {
            uint32_t b;
            if (!bits.Read(1, b)) return Status::BadData;
            int at = node + int(b);
            if (at >= count) return Status::BadData;
            node = nodes[at];
            if (node >= count) break;
        }
        symbol = node - count;
        if (symbol < 256) {
            if (!put(uint8_t(symbol))) return Status::Ok;
            continue;
        }
        if (symbol == kEnd) return Status::Ok;
        int length = symbol - (kEnd + 1) + kMinMatch;
        int high = ReadOffsetHigh(bits);
        if (high < 0) return Status::BadData;
        int e = LowBits(written);
        uint32_t low = 0;
        if (!bits.Read(e, low)) return Status::BadData;
        uint64_t distance = (uint64_t(high) << e) + low + 1;
        for (int i = 0; i < length; ++i) {
            // The window starts filled with blanks: a text that begins with
            // a run of them refers back before its first byte.
            uint8_t c = distance <= written ? window[(written - distance) & (kWindow - 1)] : ' ';
            if (!put(c)) return Status::Ok;
        }
    }
}

}  // namespace arc::detail
