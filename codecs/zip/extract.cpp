// One member from the input to an Output: method dispatch, the recorded size
// as a hard limit, and the CRC-32 of what passed.
#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/zip/decoders.h"
#include "codecs/zip/zip.h"

namespace zip {

namespace {

Status Fail(Result r, std::string message) { return Status{r, std::move(message)}; }

// The most output one compressed byte can yield by each method, rounded up.
// A member claiming more is lying, and is refused before anything is decoded.
uint64_t MaxExpansion(uint16_t method) {
    switch (method) {
    case kShrunk: return 7300;     // a 9-bit code for a string of up to 8192 bytes
    case kImploded: return 160;    // 17 bits for a match of up to 321 bytes
    case kDeflated: return 1040;   // 2 bits for a match of 258 bytes
    case kDeflate64: return 29200; // 18 bits for a match of 65538 bytes
    default: return 400;           // reduce: 8 bits for a repeat of up to 385 bytes
    }
}

// Passes bytes on up to a limit, with their CRC; a decoder that goes past the
// limit is stopped there.
class Checked : public codec::Output {
public:
    Checked(codec::Output* out, uint64_t limit) : out_(out), limit_(limit) {}
    bool Write(const void* p, size_t n) override {
        if (n > limit_ - count_) {
            over_ = true;
            return false;
        }
        crc_ = Crc32(static_cast<const uint8_t*>(p), n, crc_);
        count_ += n;
        if (out_ && !out_->Write(p, n)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    uint32_t crc() const { return crc_; }
    uint64_t count() const { return count_; }
    bool over() const { return over_; }

private:
    codec::Output* out_;  // null: the CRC only
    uint64_t limit_, count_ = 0;
    uint32_t crc_ = 0;
    bool over_ = false, failed_ = false;
};

Result CopyStored(codec::Input& in, uint64_t offset, uint64_t length, codec::Output& out) {
    std::vector<uint8_t> buf(size_t(length < (1 << 16) ? length : (1 << 16)));
    while (length > 0) {
        size_t k = size_t(length < buf.size() ? length : buf.size());
        if (!in.ReadAt(offset, buf.data(), k)) return Result::kReadError;
        if (!out.Write(buf.data(), k)) return Result::kWriteError;
        offset += k;
        length -= k;
    }
    return Result::kOk;
}

Result Decode(codec::Input& in, const Member& m, int min_match, codec::Output& out) {
    const uint64_t at = m.data_offset, len = m.compressed_size, size = m.uncompressed_size;
    switch (m.method) {
    case kStored: return CopyStored(in, at, len, out);
    case kShrunk: return Unshrink(in, at, len, size, out);
    case kImploded:
        return Explode(in, at, len, (m.flags & 2) != 0, (m.flags & 4) != 0, min_match, size, out);
    case kDeflated: return InflateZlib(in, at, len, size, out);
    case kDeflate64: return Inflate(in, at, len, true, size, out);
    default: return Unreduce(in, at, len, m.method - 1, size, out);
    }
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    return libdeflate_crc32(crc, data, size);
}

Status ExtractMember(codec::Input& in, const Member& m, codec::Output& out) {
    if (m.flags & 0x0041) return Fail(Result::kEncrypted, "the member is encrypted");
    const uint16_t method = m.method;
    if (!(method <= kImploded || method == kDeflated || method == kDeflate64))
        return Fail(Result::kUnsupported, "unsupported compression method " + std::to_string(method));
    if (m.data_offset > in.Size() || m.compressed_size > in.Size() - m.data_offset)
        return Fail(Result::kTruncated, "the data runs past the end of the file");
    const uint64_t in_size = m.compressed_size, out_size = m.uncompressed_size;
    if (method == kStored ? out_size != in_size
                          : out_size > 1024 && (out_size - 1024) / MaxExpansion(method) > in_size)
        return Fail(Result::kBadData, "the sizes recorded for the member do not fit its data");
    // An empty file with no data is empty whatever method it names.
    if (out_size == 0 && in_size == 0 && m.crc32 == 0) return Status{};

    int min_match = 0;
    if (method == kImploded) {
        // Early packers took the minimum match from the window size, not from
        // the literal tree. Where the two rules differ, a trial run that only
        // counts the CRC picks the rule before anything reaches out.
        const bool big = (m.flags & 2) != 0, lit = (m.flags & 4) != 0;
        const int normal = lit ? 3 : 2, early = big ? 3 : 2;
        min_match = normal;
        if (normal != early) {
            Checked trial(nullptr, out_size);
            if (Decode(in, m, normal, trial) != Result::kOk || trial.crc() != m.crc32) {
                Checked other(nullptr, out_size);
                if (Decode(in, m, early, other) == Result::kOk && other.crc() == m.crc32)
                    min_match = early;
            }
        }
    }

    Checked checked(&out, out_size);
    Result r = Decode(in, m, min_match, checked);
    if (r == Result::kOk && checked.count() != out_size) r = Result::kWrongSize;
    if (checked.over()) r = Result::kWrongSize;
    if (r != Result::kOk) {
        std::string text = ResultName(r);
        if (r == Result::kBadData || r == Result::kWrongSize)
            text += " (method " + std::to_string(method) + ")";
        return Fail(r, text);
    }
    if (checked.crc() != m.crc32) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC error (recorded %08x, found %08x)", unsigned(m.crc32),
                      unsigned(checked.crc()));
        return Fail(Result::kCrcMismatch, text);
    }
    return Status{};
}

Status ExtractMember(const uint8_t* data, size_t size, const Member& m, std::vector<uint8_t>& out) {
    out.clear();
    codec::MemoryInput in(data, size);
    codec::VectorOutput sink(out);
    Status st = ExtractMember(in, m, sink);
    if (!st.ok()) out.clear();
    return st;
}

}  // namespace zip
