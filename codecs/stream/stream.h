// The reader and writer that codecs stream through, so that memory follows the
// work in flight and not the size of an archive or a member. Codecs see only
// these; the platform supplies file-backed ones (dos/file_stream.h).
//
// Errors, layer by layer; each is turned into the next only where the layers
// meet, never passed through in another's form (dos/errors.h says the rest):
// - codecs answer with a codec::Status (below): a Code to act on and the
//   format's own words for it. The readers' own results stay inside codecs/:
//   programs and the proof reach the formats through codecs/archive. An
//   Input or Output says only true or false; its owner keeps the cause.
//   The ZIP packer alone says more (zipenc::PackFailure: which member, and
//   the source's or the sink's own code), since pkzip words each case.
// - dos answers with DOS int error codes (dos/errors.h), 0 for success.
// - programs turn a Status or a DOS code into their message and exit code at
//   the call that got it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace codec {

// What went wrong, whatever the format.
enum class Code {
    kOk,
    kNotArchive,     // no archive where one must be
    kTruncated,      // the input ends before a record or a member's data does
    kBadArchive,     // records damaged, or lengths and offsets that do not fit
    kAmbiguous,      // more than one end record fits: two archives in one
    kMultiDisk,      // spanned or split archives are refused
    kEncrypted,      // encrypted members are refused
    kUnsupported,    // a method or header this reader has no decoder for
    kBadData,        // a packed stream is damaged
    kWrongSize,      // the data decodes to more or fewer bytes than recorded
    kBadCrc,         // the decoded bytes do not match the recorded CRC
    kReadError,      // the Input failed
    kWriteError,     // the Output refused the decoded bytes
    kBytesAfterEnd,  // the archive reads whole, but bytes follow its end mark
    kNoMemory,       // a library the codec uses could not get its memory
};

// A codec's answer. text is what a message shows: the format's own words,
// naming the record or member where the format can; empty only on success.
struct Status {
    Code code = Code::kOk;
    std::string text;
    Status() = default;
    Status(Code c, std::string t) : code(c), text(std::move(t)) {}
    bool ok() const { return code == Code::kOk; }
};

// The words for a status: its text, or the code's when it carries none.
inline std::string StatusText(const Status& s) {
    if (!s.text.empty()) return s.text;
    switch (s.code) {
    case Code::kOk: return "ok";
    case Code::kNotArchive: return "not an archive";
    case Code::kTruncated: return "archive is cut short";
    case Code::kBadArchive: return "damaged archive";
    case Code::kAmbiguous: return "ambiguous archive";
    case Code::kMultiDisk: return "multi-disk archive";
    case Code::kEncrypted: return "encrypted member";
    case Code::kUnsupported: return "unknown method";
    case Code::kBadData: return "packed data is damaged";
    case Code::kWrongSize: return "wrong length";
    case Code::kBadCrc: return "bad CRC";
    case Code::kReadError: return "read error";
    case Code::kWriteError: return "cannot write";
    case Code::kBytesAfterEnd: return "bytes after its end";
    case Code::kNoMemory: return "out of memory";
    }
    return "?";
}

// Random-access input: an archive on disk, or bytes in memory.
class Input {
public:
    virtual ~Input() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly n bytes at offset off; false when they are not all there
    // or the device fails. Never reads past Size().
    virtual bool ReadAt(uint64_t off, void* p, size_t n) = 0;
};

// Output written in order: a member's temporary file, a CRC, a comparison.
class Output {
public:
    virtual ~Output() = default;
    // False makes the codec stop and fail (disk full, a size limit passed).
    virtual bool Write(const void* p, size_t n) = 0;
};

// Bytes the caller owns and keeps alive.
class MemoryInput : public Input {
public:
    MemoryInput(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint64_t Size() const override { return n_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (off > n_ || n > n_ - off) return false;
        if (n) std::memcpy(p, p_ + off, n);
        return true;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// Collects everything written (tests, small members).
class VectorOutput : public Output {
public:
    explicit VectorOutput(std::vector<uint8_t>& v) : v_(v) {}
    bool Write(const void* p, size_t n) override {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        v_.insert(v_.end(), b, b + n);
        return true;
    }

private:
    std::vector<uint8_t>& v_;
};

// Sequential reading of an Input through a small buffer, from a start offset
// up to a limit: what a decoder of one member's data needs.
class Reader {
public:
    Reader(Input& in, uint64_t start, uint64_t length) : in_(in), pos_(start), end_(start + length) {}
    // Up to n bytes; fewer only at the end of the range. 0 at the end. Sets
    // failed() when the device fails.
    size_t Read(void* p, size_t n) {
        uint8_t* out = static_cast<uint8_t*>(p);
        size_t done = 0;
        while (done < n) {
            if (at_ == len_ && !Fill()) break;
            size_t k = len_ - at_;
            if (k > n - done) k = n - done;
            std::memcpy(out + done, buf_ + at_, k);
            at_ += k;
            done += k;
        }
        return done;
    }
    // One byte, or -1 at the end.
    int Byte() {
        if (at_ == len_ && !Fill()) return -1;
        return buf_[at_++];
    }
    uint64_t Remaining() const { return (end_ - pos_) + (len_ - at_); }
    bool failed() const { return failed_; }

private:
    bool Fill() {
        if (pos_ >= end_) return false;
        size_t k = sizeof buf_;
        if (k > end_ - pos_) k = size_t(end_ - pos_);
        if (!in_.ReadAt(pos_, buf_, k)) {
            failed_ = true;
            pos_ = end_;
            return false;
        }
        pos_ += k;
        at_ = 0;
        len_ = k;
        return true;
    }
    Input& in_;
    uint64_t pos_, end_;
    uint8_t buf_[1 << 16];
    size_t at_ = 0, len_ = 0;
    bool failed_ = false;
};

}  // namespace codec
