// Methods 2-5 (reduce): a byte stream coded against "follower sets" (the bytes
// likely to follow each byte), whose output is then run through a DLE (0x90)
// repeat expansion with a factor-dependent split of length and distance.
#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/window.h"

namespace zip {

namespace {

// Bits of an index into a follower set of n bytes: those of n - 1, at least 1.
unsigned IndexBits(unsigned n) {
    unsigned b = 1;
    while ((1u << b) < n) ++b;
    return b;
}

}  // namespace

Result Unreduce(codec::Input& in, uint64_t offset, uint64_t in_size, int factor, uint64_t size,
                codec::Output& out) {
    if (factor < 1 || factor > 4) return Result::kUnsupported;
    BitReader br(in, offset, in_size);

    uint8_t followers[256][32];
    uint8_t set_size[256];
    uint8_t set_bits[256];
    for (int i = 255; i >= 0; --i) {
        unsigned n = br.Get(6);
        if (n > 32) return Result::kBadData;
        set_size[i] = uint8_t(n);
        set_bits[i] = uint8_t(IndexBits(n));
        for (unsigned k = 0; k < n; ++k) followers[i][k] = uint8_t(br.Get(8));
    }
    if (br.Overrun()) return br.failed() ? Result::kReadError : Result::kBadData;

    const unsigned mask = 0xFFu >> factor;
    // A repeat reaches at most 4096 bytes back and is at most 127 + 255 + 3 long.
    constexpr size_t kLongest = 127 + 255 + 3;
    Window w(4096, kLongest, size, out);
    enum { kPlain, kAfterDle, kExtraLength, kDistance } state = kPlain;
    unsigned v = 0, length = 0;
    uint8_t last = 0;

    while (w.room() > 0) {
        br.Refill();
        if (br.Overrun()) break;
        if (!w.Reserve(kLongest)) return Result::kWriteError;
        uint8_t b;
        if (set_size[last] == 0) {
            b = uint8_t(br.Peek(8));
            br.Skip(8);
        } else if (br.Peek(1)) {
            br.Skip(1);
            b = uint8_t(br.Peek(8));
            br.Skip(8);
        } else {
            br.Skip(1);
            unsigned idx = br.Peek(set_bits[last]);
            br.Skip(set_bits[last]);
            if (idx >= set_size[last]) return Result::kBadData;
            b = followers[last][idx];
        }
        last = b;

        switch (state) {
        case kPlain:
            if (b == 0x90) state = kAfterDle;
            else w.Put(b);
            break;
        case kAfterDle:
            if (b == 0) {
                w.Put(0x90);
                state = kPlain;
            } else {
                v = b;
                length = b & mask;
                state = length == mask ? kExtraLength : kDistance;
            }
            break;
        case kExtraLength:
            length += b;
            state = kDistance;
            break;
        case kDistance: {
            size_t dist = size_t(v >> (8 - factor)) * 256 + b + 1;
            size_t n = length + 3;
            if (n > w.room()) n = size_t(w.room());
            // Distances reaching before the start read as zero bytes (the
            // window starts zeroed).
            w.Copy(dist, n);
            state = kPlain;
            break;
        }
        }
    }
    if (br.failed()) return Result::kReadError;
    if (br.Overrun()) return Result::kBadData;
    return w.Finish() ? Result::kOk : Result::kWriteError;
}

}  // namespace zip
