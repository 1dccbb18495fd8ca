// The new archive's temporary file: written through a buffer, with the
// header of a member mended or the member taken back once its data is
// known, and read back for the check before it is put in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/stream/stream.h"
#include "dos/errors.h"
#include "dos/files.h"

namespace lharc {

class ArchiveWriter {
public:
    explicit ArchiveWriter(dos::File& f) : f_(f) { buf_.reserve(kBuffer); }

    uint64_t Pos() const { return base_ + buf_.size(); }
    int error() const { return error_; }

    void Write(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        if (buf_.size() >= kBuffer) Flush();
    }
    void Write(const std::vector<uint8_t>& v) { Write(v.data(), v.size()); }

    // Puts `v` at `at`, before Pos(), in place of what is there.
    void Patch(uint64_t at, const std::vector<uint8_t>& v) {
        if (at >= base_) {
            std::memcpy(buf_.data() + (at - base_), v.data(), v.size());
            return;
        }
        Flush();
        if (!error_) error_ = f_.Seek(int64_t(at));
        if (!error_) error_ = f_.Write(v.data(), v.size());
        if (!error_) error_ = f_.Seek(int64_t(base_));
    }

    // Drops everything from `at` on.
    void Cut(uint64_t at) {
        if (at >= base_) {
            buf_.resize(size_t(at - base_));
            return;
        }
        buf_.clear();
        if (!error_) error_ = f_.Truncate(int64_t(at));
        if (!error_) error_ = f_.Seek(int64_t(at));
        base_ = at;
    }

    void Flush() {
        if (!error_ && !buf_.empty()) error_ = f_.Write(buf_.data(), buf_.size());
        base_ += buf_.size();
        buf_.clear();
    }

private:
    static constexpr size_t kBuffer = 1 << 20;
    dos::File& f_;
    std::vector<uint8_t> buf_;
    uint64_t base_ = 0;  // file offset of buf_[0]
    int error_ = 0;
};

// The same file read at any offset, by several threads in turn.
class WrittenInput : public codec::Input {
public:
    WrittenInput(dos::File& f, uint64_t size) : f_(f), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (off > size_ || n > size_ - off) return false;
        std::lock_guard<std::mutex> lock(mu_);
        size_t got = 0;
        return f_.Seek(int64_t(off)) == dos::kOk && f_.Read(p, n, got) == dos::kOk && got == n;
    }

private:
    dos::File& f_;
    uint64_t size_;
    std::mutex mu_;
};

}  // namespace lharc
