// Stream doubles for the codecs' Input and Output: a device that fails where
// a test says, outputs that keep nothing, compare or take a checksum.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "codecs/stream/stream.h"

namespace support {

// Bytes in memory on a device whose bad stretch is [from, to): every read
// that touches it fails, as a bad sector or a device gone from `from` on.
class FailingInput : public codec::Input {
public:
    static constexpr uint64_t kEnd = std::numeric_limits<uint64_t>::max();
    // The caller keeps `bytes` alive.
    FailingInput(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to = kEnd)
        : data_(bytes.data()), size_(bytes.size()), from_(from), to_(to) {}
    // A file that claims `size` bytes (all 'x') and fails from `from` on.
    static FailingInput Claiming(uint64_t size, uint64_t from) { return FailingInput(size, from); }

    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override;

private:
    FailingInput(uint64_t size, uint64_t from) : data_(nullptr), size_(size), from_(from), to_(kEnd) {}
    const uint8_t* data_;
    uint64_t size_, from_, to_;
};

// Keeps nothing; takes `room` bytes, then refuses the write that does not fit
// (a full disk, a size limit).
class DiscardOutput : public codec::Output {
public:
    explicit DiscardOutput(uint64_t room = FailingInput::kEnd) : room_(room) {}
    bool Write(const void* p, size_t n) override;
    uint64_t written() const { return written_; }

private:
    uint64_t room_, written_ = 0;
};

// Compares what is written with the bytes expected, as they come.
class CompareOutput : public codec::Output {
public:
    // The caller keeps `want` alive.
    explicit CompareOutput(const std::vector<uint8_t>& want) : want_(want) {}
    bool Write(const void* p, size_t n) override;
    bool Same() const { return same_ && at_ == want_.size(); }

private:
    const std::vector<uint8_t>& want_;
    size_t at_ = 0;
    bool same_ = true;
};

// Length and CRC-32 of what is written.
class Crc32Output : public codec::Output {
public:
    bool Write(const void* p, size_t n) override;
    uint32_t crc = 0;
    uint64_t size = 0;
};

}  // namespace support
