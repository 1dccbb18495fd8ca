// Method 6 (implode): LZ77 with a 4K or 8K window whose lengths, distance
// high bits and (optionally) literals are coded with Shannon-Fano trees sent
// at the start of the data, run-length packed.
#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/huffman.h"

namespace zip {

namespace {

bool ReadTree(BitReader& br, int symbols, HuffmanTable& table) {
    uint8_t lengths[256];
    int n = 0;
    unsigned bytes = br.Get(8) + 1;
    for (unsigned i = 0; i < bytes; ++i) {
        unsigned b = br.Get(8);
        unsigned count = (b >> 4) + 1, len = (b & 15) + 1;
        if (n + int(count) > symbols) return false;
        for (unsigned k = 0; k < count; ++k) lengths[n++] = uint8_t(len);
    }
    if (n != symbols || br.Overrun()) return false;
    return table.Build(lengths, symbols, HuffmanTable::Order::kLongestFirst);
}

}  // namespace

Result Explode(const uint8_t* in, size_t in_size, bool window_8k, bool literal_tree, int min_match,
               uint8_t* out, size_t out_size) {
    BitReader br(in, in_size);
    HuffmanTable literals, lengths, distances;
    if (literal_tree && !ReadTree(br, 256, literals)) return Result::kBadData;
    if (!ReadTree(br, 64, lengths) || !ReadTree(br, 64, distances)) return Result::kBadData;

    const unsigned low_bits = window_8k ? 7 : 6;
    size_t pos = 0;
    while (pos < out_size) {
        br.Refill();
        if (br.Overrun()) return Result::kBadData;
        // At most 1 + 16 bits for a literal, 1 + 7 + 16 + 16 + 8 for a match,
        // so one refill (56 bits) covers a literal and a refill in the middle a match.
        if (br.Peek(1)) {
            br.Skip(1);
            int lit;
            if (literal_tree) {
                lit = literals.Decode(br);
                if (lit < 0) return Result::kBadData;
            } else {
                lit = int(br.Peek(8));
                br.Skip(8);
            }
            out[pos++] = uint8_t(lit);
            continue;
        }
        br.Skip(1);
        unsigned low = br.Peek(low_bits);
        br.Skip(low_bits);
        int high = distances.Decode(br);
        if (high < 0) return Result::kBadData;
        br.Refill();
        int len = lengths.Decode(br);
        if (len < 0) return Result::kBadData;
        if (len == 63) {
            len += int(br.Peek(8));
            br.Skip(8);
        }
        size_t n = size_t(len) + size_t(min_match);
        size_t dist = (size_t(high) << low_bits) + low + 1;
        if (n > out_size - pos) n = out_size - pos;
        // Distances reaching before the start read as zero bytes.
        if (dist <= pos && dist >= n) {
            const uint8_t* src = out + pos - dist;
            for (size_t k = 0; k < n; ++k) out[pos + k] = src[k];
            pos += n;
        } else {
            for (size_t k = 0; k < n; ++k, ++pos) out[pos] = pos >= dist ? out[pos - dist] : 0;
        }
    }
    return br.Overrun() ? Result::kBadData : Result::kOk;
}

}  // namespace zip
