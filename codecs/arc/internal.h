// Pieces shared by the method decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/arc/arc.h"
#include "codecs/stream/stream.h"

namespace arc::detail {

// Where a decoder puts its bytes: straight on, or through the 0x90 repeat
// expansion first. Either way output stops at `limit`. Bytes go to the
// codec::Output a buffer at a time, with their count and CRC-16 kept.
class Sink {
public:
    Sink(codec::Output& out, uint64_t limit, bool repeat_code)
        : out_(out), limit_(limit), repeat_code_(repeat_code) {}

    // False once the output is full or has failed; further bytes are dropped.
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
    bool Full() const { return count_ >= limit_ || failed_; }
    // Hands on what is buffered; false when the output refused it.
    bool Finish() {
        Flush();
        return !failed_;
    }
    uint64_t count() const { return count_; }
    uint16_t crc() const { return crc_; }

private:
    bool Emit(uint8_t c) {
        if (Full()) return false;
        buf_[held_++] = c;
        ++count_;
        if (held_ == sizeof buf_) Flush();
        return !Full();
    }
    void Flush() {
        if (held_ == 0 || failed_) return;
        crc_ = Crc16(buf_, held_, crc_);
        if (!out_.Write(buf_, held_)) failed_ = true;
        held_ = 0;
    }

    codec::Output& out_;
    uint64_t limit_;
    bool repeat_code_;
    bool in_repeat_ = false;
    bool failed_ = false;
    uint8_t last_ = 0;
    uint64_t count_ = 0;
    uint16_t crc_ = 0;
    size_t held_ = 0;
    uint8_t buf_[16384];
};

// Least-significant-bit-first reader over a member's packed bytes.
class BitReaderLsb {
public:
    explicit BitReaderLsb(codec::Reader& in) : in_(in) {}

    // Reads `count` (0..24) bits; false when the data runs out first.
    bool Read(int count, uint32_t& value) {
        while (have_ < count) {
            int b = in_.Byte();
            if (b < 0) return false;
            bits_ |= uint32_t(b) << have_;
            have_ += 8;
        }
        value = bits_ & ((uint32_t(1) << count) - 1);
        bits_ >>= count;
        have_ -= count;
        return true;
    }

private:
    codec::Reader& in_;
    uint32_t bits_ = 0;
    int have_ = 0;
};

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Method decoders; each reads its packed bytes in order from `in` and writes
// into `out`, which already carries the repeat expansion when the method has
// it. They stop, successfully, when `out` is full.
Status Unsqueeze(codec::Reader& in, Sink& out);                    // 4
Status UncrunchOld(codec::Reader& in, bool fast_hash, Sink& out);  // 5, 6, 7
Status UncrunchDynamic(codec::Reader& in, int max_bits, Sink& out);  // 8 (after its byte), 9
Status Uncrush(codec::Reader& in, Sink& out);                      // 10
Status Undistill(codec::Reader& in, Sink& out);                    // 11

}  // namespace arc::detail
