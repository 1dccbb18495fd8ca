#include "codecs/zip/huffman.h"

#include <algorithm>

namespace zip {

namespace {

uint32_t Reverse(uint32_t code, unsigned len) {
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

}  // namespace

bool HuffmanTable::Build(const uint8_t* lengths, int count, Order order) {
    unsigned max_len = 0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 16) return false;
        max_len = std::max<unsigned>(max_len, lengths[i]);
        if (lengths[i]) ++used;
    }
    if (used == 0) {
        // Nothing can be decoded; a one-bit table of empty slots makes every lookup fail.
        bits_ = 1;
        table_.assign(2, 0);
        return true;
    }
    bits_ = max_len;
    table_.assign(size_t(1) << max_len, 0);

    // Codes as MSB-first values of their own length.
    std::vector<uint32_t> codes(count, 0);
    if (order == Order::kCanonical) {
        uint32_t bl_count[17] = {};
        for (int i = 0; i < count; ++i) bl_count[lengths[i]]++;
        bl_count[0] = 0;
        uint32_t next[17] = {};
        uint32_t code = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            code = (code + bl_count[len - 1]) << 1;
            next[len] = code;
            if (next[len] + bl_count[len] > (1u << len)) return false;
        }
        for (int i = 0; i < count; ++i)
            if (lengths[i]) codes[i] = next[lengths[i]]++;
    } else {
        // Walk the symbols from the longest code down, each code following the
        // previous one's span in a 16-bit code space.
        std::vector<int> syms;
        syms.reserve(used);
        for (int i = 0; i < count; ++i)
            if (lengths[i]) syms.push_back(i);
        std::stable_sort(syms.begin(), syms.end(),
                         [&](int a, int b) { return lengths[a] < lengths[b]; });
        uint32_t code = 0, step = 0;
        for (int k = int(syms.size()) - 1; k >= 0; --k) {
            int s = syms[k];
            code += step;
            step = 1u << (16 - lengths[s]);
            if (code + step > 0x10000u) return false;
            codes[s] = code >> (16 - lengths[s]);
        }
    }

    for (int i = 0; i < count; ++i) {
        unsigned len = lengths[i];
        if (!len) continue;
        uint16_t entry = uint16_t(unsigned(i) << 5 | len);
        for (uint32_t j = Reverse(codes[i], len); j < table_.size(); j += 1u << len) {
            if (table_[j] != 0) return false;
            table_[j] = entry;
        }
    }
    return true;
}

}  // namespace zip
