// The fixed parts of the deflate format (RFC 1951), shared by its reader in
// codecs/zip and its writer in codecs/zipenc so that the two cannot disagree.
#pragma once
#include <cstdint>

namespace deflate {

// Length codes 257 to 285: the shortest length of each and its extra bits.
// (Deflate64 gives code 285 sixteen extra bits from base 3; its reader knows.)
inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes; 30 and 31 exist in deflate64 only.
inline constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The order in which a dynamic block's header gives the code-length code.
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Extra bits of code-length symbols 16 (repeat the last 3-6 times), 17 (3-10
// zeros) and 18 (11-138 zeros).
inline constexpr uint8_t kCodeLengthExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// Reads the `total` code lengths of a dynamic block's header into `lengths`.
// `symbol()` decodes the next code-length symbol (negative on a fault) and
// `bits(k)` takes k extra bits. False on a fault: a bad symbol, a repeat with
// nothing before it, or runs past the end.
template <typename Symbol, typename Bits>
bool ReadCodeLengths(Symbol symbol, Bits bits, unsigned total, uint8_t* lengths) {
    for (unsigned n = 0; n < total;) {
        int sym = symbol();
        if (sym < 0 || sym > 18) return false;
        if (sym < 16) {
            lengths[n++] = uint8_t(sym);
            continue;
        }
        if (sym == 16 && n == 0) return false;
        uint8_t value = sym == 16 ? lengths[n - 1] : 0;
        unsigned repeat = (sym == 18 ? 11 : 3) + bits(kCodeLengthExtra[sym]);
        if (n + repeat > total) return false;
        while (repeat--) lengths[n++] = value;
    }
    return true;
}

}  // namespace deflate
