// Prefix-code tables for the LSB-first ZIP streams (implode and deflate).
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/zip/bit_reader.h"

namespace zip {

class HuffmanTable {
public:
    enum class Order {
        kCanonical,     // deflate: shorter codes first, then ascending symbol
        kLongestFirst,  // implode: longer codes first, then descending symbol
    };

    // lengths[i] is the code length of symbol i, 0 for unused, at most 16.
    // Fails on an over-full or overlapping code; an incomplete code is accepted
    // and its unused bit patterns fail in Decode.
    bool Build(const uint8_t* lengths, int count, Order order);

    // Needs at least max_bits() bits buffered. Returns the symbol or -1.
    inline int Decode(BitReader& br) const {
        uint16_t e = table_[br.Peek(bits_)];
        if (e == 0) return -1;
        br.Skip(e & 31u);
        return e >> 5;
    }

    unsigned max_bits() const { return bits_; }

private:
    std::vector<uint16_t> table_;  // symbol << 5 | length; 0 = no code
    unsigned bits_ = 0;
};

}  // namespace zip
