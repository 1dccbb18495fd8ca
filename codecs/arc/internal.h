// Pieces shared by the method decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/arc/arc.h"

namespace arc::detail {

// Where a decoder puts its bytes: straight into the output, or through the
// 0x90 repeat expansion first. Either way output stops at `limit`.
class Output {
public:
    Output(std::vector<uint8_t>& out, size_t limit, bool repeat_code)
        : out_(out), limit_(limit), repeat_code_(repeat_code) {}

    // False once the output is full, after which further bytes are dropped.
    bool Put(uint8_t c) {
        if (!repeat_code_) return Emit(c);
        if (!in_repeat_) {
            if (c == 0x90) {
                in_repeat_ = true;
                return !Full();
            }
            last_ = c;
            return Emit(c);
        }
        in_repeat_ = false;
        if (c == 0) return Emit(0x90);
        // "c 90 n" means n copies of c in all, c already written. After an
        // escaped 0x90 the byte repeated is still the one before it, as the
        // original packer's reader does it.
        for (int i = 1; i < c; ++i)
            if (!Emit(last_)) return false;
        return !Full();
    }
    bool Full() const { return out_.size() >= limit_; }

private:
    bool Emit(uint8_t c) {
        if (out_.size() >= limit_) return false;
        out_.push_back(c);
        return out_.size() < limit_;
    }

    std::vector<uint8_t>& out_;
    size_t limit_;
    bool repeat_code_;
    bool in_repeat_ = false;
    uint8_t last_ = 0;
};

// Least-significant-bit-first reader over a byte buffer.
class BitReaderLsb {
public:
    BitReaderLsb(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Reads `count` (0..24) bits; false when the data runs out first.
    bool Read(int count, uint32_t& value) {
        while (have_ < count) {
            if (pos_ >= size_) return false;
            bits_ |= uint32_t(data_[pos_++]) << have_;
            have_ += 8;
        }
        value = bits_ & ((uint32_t(1) << count) - 1);
        bits_ >>= count;
        have_ -= count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t bits_ = 0;
    int have_ = 0;
};

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Method decoders; each writes into `out`, which already carries the repeat
// expansion when the method has it.
Status Unsqueeze(const uint8_t* in, size_t n, Output& out);                  // 4
Status UncrunchOld(const uint8_t* in, size_t n, bool fast_hash, Output& out); // 5, 6, 7
Status UncrunchDynamic(const uint8_t* in, size_t n, int max_bits, Output& out); // 8 (after its byte), 9
Status Uncrush(const uint8_t* in, size_t n, Output& out);                    // 10
Status Undistill(const uint8_t* in, size_t n, Output& out);                  // 11

}  // namespace arc::detail
