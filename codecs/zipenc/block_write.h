// Writing deflate blocks, LSB first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/zipenc/block_cost.h"

namespace zipenc {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t v, unsigned n) {
        acc_ |= uint64_t(v) << fill_;
        fill_ += n;
        while (fill_ >= 8) {
            out_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void AlignByte() {
        if (fill_) Put(0, 8 - fill_);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

// The commands t[0, n), which produce data[from, to), as one block: stored,
// fixed or dynamic with `cost`'s codes, whichever is smallest.
void WriteBlock(BitWriter& w, const Token* t, size_t n, const Cost& cost, const uint8_t* data, size_t from,
                size_t to, bool final);

}  // namespace zipenc
