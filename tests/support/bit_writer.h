// Bits packed least significant first, as deflate, implode and the ARC
// methods read them: for streams built by hand, broken ones included.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

class BitWriter {
public:
    // The low n bits of v, least significant first.
    void Put(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) PutBit((v >> i) & 1);
    }
    // A prefix code given most significant bit first, as code tables list them.
    void PutCode(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) PutBit((code >> i) & 1);
    }
    void Byte(uint8_t b) { Put(b, 8); }
    // To the next byte.
    void Align() {
        while (bits_ != 0) PutBit(0);
    }
    // To the next multiple of `bytes` bytes counted from the start.
    void PadTo(size_t bytes) {
        bits_ = 0;
        while (out_.size() % bytes) out_.push_back(0);
    }
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    void PutBit(unsigned b) {
        if (bits_ == 0) out_.push_back(0);
        out_.back() |= uint8_t(b << bits_);
        bits_ = (bits_ + 1) & 7;
    }
    std::vector<uint8_t> out_;
    unsigned bits_ = 0;
};

}  // namespace support
