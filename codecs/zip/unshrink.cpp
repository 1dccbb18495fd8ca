// Method 1 (shrink): LZW whose code width only grows on the escape 256,1 and
// whose table is pruned of its leaves on 256,2. Freed codes are reused lowest
// first. A new entry's prefix is a code number, not a string: after a partial
// clear it may name a freed code, and the entry stays undefined until that
// number is given out again (it may even be given to the entry itself).
#include <memory>
#include <vector>

#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/window.h"

namespace zip {

namespace {

constexpr int kMaxCodes = 8192;
constexpr int kFirstFree = 257;
constexpr int16_t kFree = -1;

class Table {
public:
    Table() {
        for (int c = 0; c < kMaxCodes; ++c) {
            prefix_[c] = c < kFirstFree ? int16_t(c) : kFree;
            suffix_[c] = uint8_t(c);
        }
        next_free_ = kFirstFree;
    }

    int NextFree() const { return next_free_; }

    void Define(int code, int prefix) {
        prefix_[code] = int16_t(prefix);
        suffix_[code] = 0;
        do ++next_free_;
        while (next_free_ < kMaxCodes && prefix_[next_free_] != kFree);
    }
    void SetSuffix(int code, uint8_t b) { suffix_[code] = b; }

    // Length and first byte of the string of `code`; false for a free code
    // on the chain or a chain that loops.
    bool Measure(int code, size_t& len, uint8_t& first) const {
        size_t n = 1;
        while (code >= kFirstFree) {
            int p = prefix_[code];
            if (p == kFree || n > kMaxCodes) return false;
            code = p;
            ++n;
        }
        if (code == 256) return false;
        len = n;
        first = uint8_t(code);
        return true;
    }

    // Writes the string of a code Measure accepted at out[pos], clipped to out_size.
    void Write(int code, size_t len, uint8_t* out, size_t pos, size_t out_size) const {
        size_t i = pos + len;
        while (code >= kFirstFree) {
            if (--i < out_size) out[i] = suffix_[code];
            code = prefix_[code];
        }
        if (--i < out_size) out[i] = uint8_t(code);
    }

    // Frees every entry that is no other entry's prefix.
    void PartialClear() {
        bool is_prefix[kMaxCodes] = {};
        for (int c = kFirstFree; c < kMaxCodes; ++c)
            if (prefix_[c] != kFree) is_prefix[prefix_[c]] = true;
        for (int c = kFirstFree; c < kMaxCodes; ++c)
            if (prefix_[c] != kFree && !is_prefix[c]) prefix_[c] = kFree;
        next_free_ = kFirstFree;
        while (next_free_ < kMaxCodes && prefix_[next_free_] != kFree) ++next_free_;
    }

private:
    int16_t prefix_[kMaxCodes];
    uint8_t suffix_[kMaxCodes];
    int next_free_;
};

}  // namespace

Result Unshrink(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size,
                codec::Output& out) {
    if (size == 0) return Result::kOk;
    BitReader br(in, offset, length);
    auto table = std::make_unique<Table>();
    // No copies from the past: strings come from the table, each at most as
    // long as the table.
    Window w(0, kMaxCodes + 1, size, out);
    unsigned width = 9;
    int prev = -1;
    auto fault = [&] { return br.failed() ? Result::kReadError : Result::kBadData; };

    while (w.room() > 0) {
        int code = int(br.Get(width));
        if (br.Overrun()) return fault();
        if (code == 256) {
            unsigned control = br.Get(width);
            if (br.Overrun()) return fault();
            if (control == 1) {
                if (width >= 13) return Result::kBadData;
                ++width;
            } else if (control == 2) {
                table->PartialClear();
            } else {
                return Result::kBadData;
            }
            continue;
        }
        if (!w.Reserve(kMaxCodes + 1)) return Result::kWriteError;
        if (prev < 0) {
            if (code > 255) return Result::kBadData;
            w.Put(uint8_t(code));
            prev = code;
            continue;
        }
        // The entry this code completes: the previous string plus this
        // string's first byte, which for the entry itself (KwKwK) is the
        // previous string's first byte; measuring after Define covers both.
        int fresh = table->NextFree();
        if (fresh < kMaxCodes) table->Define(fresh, prev);
        size_t len;
        uint8_t first;
        if (!table->Measure(code, len, first)) return Result::kBadData;
        if (fresh < kMaxCodes) table->SetSuffix(fresh, first);
        size_t keep = len < w.room() ? len : size_t(w.room());
        table->Write(code, len, w.pos(), 0, keep);
        w.Advance(keep);
        prev = code;
    }
    return w.Finish() ? Result::kOk : Result::kWriteError;
}

}  // namespace zip
