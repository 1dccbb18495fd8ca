// The raw decoders over caller-owned buffers, as thin wrappers of the
// streaming ones.
#include <cstring>

#include "codecs/zip/decoders.h"

namespace zip {

namespace {

// Fills a buffer of fixed size; the decoders never give it more than its size.
class FixedOutput : public codec::Output {
public:
    FixedOutput(uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool Write(const void* p, size_t n) override {
        if (n > left_) return false;
        std::memcpy(p_, p, n);
        p_ += n;
        left_ -= n;
        return true;
    }

private:
    uint8_t* p_;
    size_t left_;
};

}  // namespace

Result Unshrink(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    codec::MemoryInput src(in, in_size);
    FixedOutput dst(out, out_size);
    return Unshrink(src, 0, in_size, out_size, dst);
}

Result Unreduce(const uint8_t* in, size_t in_size, int factor, uint8_t* out, size_t out_size) {
    codec::MemoryInput src(in, in_size);
    FixedOutput dst(out, out_size);
    return Unreduce(src, 0, in_size, factor, out_size, dst);
}

Result Explode(const uint8_t* in, size_t in_size, bool window_8k, bool literal_tree, int min_match,
               uint8_t* out, size_t out_size) {
    codec::MemoryInput src(in, in_size);
    FixedOutput dst(out, out_size);
    return Explode(src, 0, in_size, window_8k, literal_tree, min_match, out_size, dst);
}

Result Inflate(const uint8_t* in, size_t in_size, bool deflate64, uint8_t* out, size_t out_size) {
    codec::MemoryInput src(in, in_size);
    FixedOutput dst(out, out_size);
    return Inflate(src, 0, in_size, deflate64, out_size, dst);
}

}  // namespace zip
