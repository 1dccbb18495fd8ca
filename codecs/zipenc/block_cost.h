// What a deflate block of given commands costs: their counts, the Huffman
// codes for them, the header that carries the codes, and quick estimates for
// comparing cuts and parses.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zipenc {

// One deflate command: a literal (dist 0, litlen the byte) or a match.
struct Token {
    uint16_t litlen;
    uint16_t dist;
};

constexpr int kNumLitLen = 286;
constexpr int kNumDist = 30;

// Symbols of match lengths (3..258) and distances (1..32768).
struct Tables {
    uint8_t lenSym[259];
    uint8_t distLo[256];  // distances 1..256
    uint8_t distHi[256];  // (distance - 1) >> 7 for the rest
    Tables();
    int DistSym(unsigned d) const { return d <= 256 ? distLo[d - 1] : distHi[(d - 1) >> 7]; }
};
const Tables& T();

struct Hist {
    std::array<uint32_t, kNumLitLen> ll{};
    std::array<uint32_t, kNumDist> d{};
    uint64_t extra = 0;  // extra bits of lengths and distances
    uint64_t bytes = 0;  // that the commands produce
    void Add(const Hist& o);
};
void Sub(Hist& h, const Hist& o);
void Count(const Token* t, size_t n, Hist& h);

struct Codes {
    uint8_t ll[kNumLitLen];
    uint8_t d[kNumDist];
    int hlit, hdist;
};

struct ClenItem {
    uint8_t sym, extra;
};

// At most one item per code length.
struct ClenItems {
    ClenItem item[kNumLitLen + kNumDist];
    int n = 0;
    void push_back(ClenItem it) { item[n++] = it; }
    const ClenItem* begin() const { return item; }
    const ClenItem* end() const { return item + n; }
};

struct Header {
    ClenItems items;
    uint8_t clen[19];
    int hclen;
    uint64_t bits;
};

// A block's counts and its best dynamic code.
struct Cost {
    Hist h;
    Codes c;
    Header hd;
    uint64_t bits = 0;
};

// Optimal code lengths within `maxbits` for the counts as given; unused
// symbols get 0, a lone used symbol gets 1.
void Lengths(const uint32_t* freq, int n, int maxbits, uint8_t* len);

// Bits of a dynamic block for these counts; with `best` set, also tried with
// smoothed counts and every run-length choice, else one quick estimate.
uint64_t DynamicBits(const Hist& h, bool best, Codes* codes = nullptr, Header* header = nullptr);
uint64_t FixedBits(const Hist& h);

// Bits of the block, dynamic, fixed or stored, whichever the estimate finds
// smallest: a stretch that does not shrink is cut as one that will be
// stored, and a short one as one with the fixed codes.
int64_t QuickBits(const Hist& h);

}  // namespace zipenc
