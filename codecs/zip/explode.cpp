// Method 6 (implode): LZ77 with a 4K or 8K window whose lengths, distance
// high bits and (optionally) literals are coded with Shannon-Fano trees sent
// at the start of the data, run-length packed.
#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/huffman.h"
#include "codecs/zip/window.h"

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

Result Explode(codec::Input& in, uint64_t offset, uint64_t length, bool window_8k,
               bool literal_tree, int min_match, uint64_t size, codec::Output& out) {
    BitReader br(in, offset, length);
    HuffmanTable literals, lengths, distances;
    if (literal_tree && !ReadTree(br, 256, literals)) return br.failed() ? Result::kReadError : Result::kBadData;
    if (!ReadTree(br, 64, lengths) || !ReadTree(br, 64, distances))
        return br.failed() ? Result::kReadError : Result::kBadData;

    const unsigned low_bits = window_8k ? 7 : 6;
    // Distances reach 8K (or 4K) back; a match is at most 63 + 255 + 3 bytes.
    Window w(size_t(1) << (low_bits + 6), 63 + 255 + 3, size, out);
    while (w.room() > 0) {
        br.Refill();
        if (br.Overrun()) break;
        if (!w.Reserve(63 + 255 + 3)) return Result::kWriteError;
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
            w.Put(uint8_t(lit));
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
        if (n > w.room()) n = size_t(w.room());
        // Distances reaching before the start read as zero bytes (the window
        // starts zeroed).
        w.Copy(dist, n);
    }
    if (br.failed()) return Result::kReadError;
    if (br.Overrun()) return Result::kBadData;
    return w.Finish() ? Result::kOk : Result::kWriteError;
}

}  // namespace zip
