// LSB-first bit input over a range of a codec::Input, read through a small
// buffer, shared by the ZIP decoders. Reading past the end yields zero bits;
// Overrun() tells whether any of them were actually consumed, so a decoder can
// refuse a stream that ends early without checking the length on every bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/stream/stream.h"

namespace zip {

class BitReader {
public:
    BitReader(codec::Input& in, uint64_t offset, uint64_t length)
        : in_(in), next_(offset), left_(length) {}
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Tops the buffer up to at least 56 bits.
    inline void Refill() {
        if (end_ - p_ < 8 && left_ > 0) Load();
        if (end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            w = __builtin_bswap64(w);
#endif
            buf_ |= w << count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ <= 56) {
                uint64_t b = 0;
                if (p_ < end_) b = *p_++;
                else ++padding_;
                buf_ |= b << count_;
                count_ += 8;
            }
        }
    }

    // Peek/Skip need Refill() beforehand for up to 56 bits in total.
    inline uint32_t Peek(unsigned n) const { return uint32_t(buf_ & ((uint64_t(1) << n) - 1)); }
    inline void Skip(unsigned n) { buf_ >>= n; count_ -= n; }

    // Refills as needed; n <= 32.
    inline uint32_t Get(unsigned n) {
        if (count_ < n) Refill();
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }

    // True once a bit beyond the end of the data has been consumed.
    inline bool Overrun() const { return padding_ * 8 > count_; }
    // The device failed while reading (the range itself was checked).
    bool failed() const { return failed_; }

    // Drops the bits up to the next byte boundary.
    void AlignToByte() { Skip(count_ & 7); }

    // Copies up to n whole bytes after AlignToByte() into dst; returns how many
    // (fewer only at the end of the data).
    size_t ReadBytes(uint8_t* dst, size_t n) {
        size_t done = 0;
        while (done < n && count_ >= 8 && !Overrun()) {
            dst[done++] = uint8_t(buf_);
            Skip(8);
        }
        if (done == n || Overrun()) return Overrun() ? 0 : done;
        // The bit buffer is empty now, but Refill may have left look-ahead bits
        // above the count that would no longer match what follows.
        buf_ = 0;
        count_ = 0;
        while (done < n) {
            if (p_ == end_ && (left_ == 0 || !Load())) break;
            size_t k = size_t(end_ - p_);
            if (k > n - done) k = n - done;
            std::memcpy(dst + done, p_, k);
            p_ += k;
            done += k;
        }
        return done;
    }

private:
    // Moves what is left to the front of the buffer and reads more after it.
    bool Load() {
        size_t keep = size_t(end_ - p_);
        std::memmove(buf8_, p_, keep);
        size_t k = sizeof buf8_ - keep;
        if (k > left_) k = size_t(left_);
        if (!in_.ReadAt(next_, buf8_ + keep, k)) {
            failed_ = true;
            left_ = 0;
            k = 0;
        }
        next_ += k;
        left_ -= k;
        p_ = buf8_;
        end_ = buf8_ + keep + k;
        return k > 0;
    }

    codec::Input& in_;
    uint64_t next_, left_;
    uint8_t buf8_[1 << 15];
    const uint8_t* p_ = buf8_;
    const uint8_t* end_ = buf8_;
    uint64_t buf_ = 0;
    unsigned count_ = 0;
    size_t padding_ = 0;
    bool failed_ = false;
};

}  // namespace zip
