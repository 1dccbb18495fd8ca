// LSB-first bit input over a bounded buffer, shared by the ZIP decoders.
// Reading past the end yields zero bits; Overrun() tells whether any of them
// were actually consumed, so a decoder can refuse a stream that ends early
// without checking the length on every bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zip {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    // Tops the buffer up to at least 56 bits.
    inline void Refill() {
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

    // Drops the bits up to the next byte boundary.
    void AlignToByte() { Skip(count_ & 7); }

    // Copies n whole bytes after AlignToByte(); false if the data ends first.
    bool ReadBytes(uint8_t* dst, size_t n) {
        while (n > 0 && count_ >= 8) {
            *dst++ = uint8_t(buf_);
            Skip(8);
            --n;
        }
        if (Overrun()) return false;
        if (n == 0) return true;
        // The buffer is empty now, but Refill may have left look-ahead bits
        // above the count that would no longer match what follows.
        buf_ = 0;
        if (n > size_t(end_ - p_)) return false;
        std::memcpy(dst, p_, n);
        p_ += n;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    unsigned count_ = 0;
    size_t padding_ = 0;
};

}  // namespace zip
