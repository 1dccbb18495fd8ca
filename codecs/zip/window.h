// The output side of the ZIP decoders: a sliding window over what has been
// produced, handed to a codec::Output a chunk at a time, and a limit on how
// much a member may produce. Memory is the window plus one chunk, whatever
// the member's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/stream/stream.h"

namespace zip {

class Window {
public:
    // history: the farthest back a copy may reach; bytes before the start of
    // the member read as zeros. longest: the most one Reserve may ask for.
    // limit: the most the member may produce (a small one gets a small chunk).
    Window(size_t history, size_t longest, uint64_t limit, codec::Output& out)
        : history_(history), limit_(limit), out_(out),
          buf_(history + (limit < kChunk ? size_t(limit) : kChunk) + longest) {
        pos_ = flushed_ = history_;
    }

    uint64_t produced() const { return base_ + (pos_ - history_); }
    uint64_t room() const { return limit_ - produced(); }
    // Whether the Output refused a chunk.
    bool failed() const { return failed_; }

    // Space for n more bytes (n <= longest) at pos(); false when the Output fails.
    inline bool Reserve(size_t n) { return pos_ + n <= buf_.size() || Slide(); }
    inline uint8_t* pos() { return buf_.data() + pos_; }
    inline void Advance(size_t n) { pos_ += n; }
    inline void Put(uint8_t b) { buf_[pos_++] = b; }
    // Copies n bytes from dist back (1 <= dist <= history), after Reserve(n).
    inline void Copy(size_t dist, size_t n) {
        uint8_t* d = buf_.data() + pos_;
        const uint8_t* s = d - dist;
        if (dist >= n) {
            std::memcpy(d, s, n);
        } else {
            for (size_t k = 0; k < n; ++k) d[k] = s[k];
        }
        pos_ += n;
    }

    // Hands the rest to the Output.
    bool Finish() { return Flush(); }

    static constexpr size_t kChunk = size_t(1) << 18;

private:
    bool Flush() {
        if (failed_) return false;
        if (pos_ > flushed_ && !out_.Write(buf_.data() + flushed_, pos_ - flushed_)) failed_ = true;
        flushed_ = pos_;
        return !failed_;
    }
    // Flushes, then keeps only the history at the front.
    bool Slide() {
        if (!Flush()) return false;
        size_t drop = pos_ - history_;
        std::memmove(buf_.data(), buf_.data() + drop, history_);
        base_ += drop;
        pos_ = flushed_ = history_;
        return true;
    }

    size_t history_;
    uint64_t limit_;
    codec::Output& out_;
    std::vector<uint8_t> buf_;
    size_t pos_, flushed_;
    uint64_t base_ = 0;  // bytes slid out of the buffer
    bool failed_ = false;
};

}  // namespace zip
