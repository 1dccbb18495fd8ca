// Methods 8 and 9: LZW with codes of 9 bits growing to 12 (8) or 13 (9),
// least significant bit first, 256 clearing the table.
#include <vector>

#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {

constexpr int kFirstBits = 9;
constexpr int kClear = 256;
constexpr int kFirstFree = 257;

// The packer writes codes in groups of eight, and whenever the code width
// changes (growth or a clear) it pads the group it was filling. So the
// reader takes a group at a time and drops what is left of it then.
class CodeReader {
public:
    CodeReader(codec::Reader& in, int max_bits)
        : in_(in), max_bits_(max_bits), max_max_code_(1 << max_bits) {}

    // `next_free` is the code the next new string will get.
    int Next(int next_free) {
        if (clear_ || offset_ >= group_bits_ || next_free > max_code_) {
            if (next_free > max_code_) {
                ++bits_;
                max_code_ = bits_ == max_bits_ ? max_max_code_ : (1 << bits_) - 1;
            }
            if (clear_) {
                bits_ = kFirstBits;
                max_code_ = (1 << bits_) - 1;
                clear_ = false;
            }
            size_t take = in_.Read(group_, size_t(bits_));
            // A last byte or so that cannot hold one whole code is padding.
            if (take * 8 < size_t(bits_)) return -1;
            offset_ = 0;
            // Only whole codes count; a short last group holds fewer.
            group_bits_ = int(take) * 8 - (bits_ - 1);
        }
        // A code spans at most three bytes; bytes past the group's end are
        // left over from an earlier group and masked off.
        const uint8_t* p = group_ + (offset_ >> 3);
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        int code = int((v >> (offset_ & 7)) & ((1u << bits_) - 1));
        offset_ += bits_;
        return code;
    }
    void Clear() { clear_ = true; }

private:
    codec::Reader& in_;
    uint8_t group_[16] = {};  // eight codes of at most 13 bits, and room to read past
    int offset_ = 0, group_bits_ = 0;
    int bits_ = kFirstBits;
    int max_bits_;
    int max_code_ = (1 << kFirstBits) - 1;
    int max_max_code_;
    bool clear_ = false;
};

}  // namespace

Status UncrunchDynamic(codec::Reader& in, int max_bits, Sink& out) {
    const int table_size = 1 << max_bits;
    std::vector<uint16_t> prefix(table_size, 0);
    std::vector<uint8_t> suffix(table_size, 0);
    for (int c = 0; c < 256; ++c) suffix[c] = uint8_t(c);
    // A string is gathered last byte first; none is longer than the table.
    std::vector<uint8_t> stack(size_t(table_size) + 2);

    CodeReader codes(in, max_bits);
    int next_free = kFirstFree;
    int old_code = codes.Next(next_free);
    if (old_code < 0) return Status::Ok;
    if (old_code >= 256) return Status::BadData;
    uint8_t first = uint8_t(old_code);
    if (!out.Put(first)) return Status::Ok;

    for (int code; (code = codes.Next(next_free)) >= 0;) {
        if (code == kClear) {
            // The code after a clear is a plain byte; the entry it makes
            // lands on 256, which is never used, so strings start at 257.
            codes.Clear();
            next_free = kFirstFree - 1;
            if ((code = codes.Next(next_free)) < 0) break;
        }
        int in_code = code;
        size_t n = 0;
        if (code >= next_free) {
            if (code > next_free) return Status::BadData;
            stack[n++] = first;
            code = old_code;
        }
        while (code >= 256) {
            if (n > size_t(table_size)) return Status::BadData;
            stack[n++] = suffix[code];
            code = prefix[code];
        }
        first = suffix[code];
        stack[n++] = first;
        while (n > 0)
            if (!out.Put(stack[--n])) return Status::Ok;
        if (next_free < table_size) {
            prefix[next_free] = uint16_t(old_code);
            suffix[next_free] = first;
            ++next_free;
        }
        old_code = in_code;
    }
    return Status::Ok;
}

}  // namespace arc::detail
