// Methods 5, 6 and 7: fixed 12-bit LZW whose code numbers are hash slots.
// The table must be rebuilt exactly as the packer built it, collisions and
// all, since a code names the slot where its string landed.
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {

constexpr int kTableSize = 4096;
constexpr uint16_t kNoParent = 0xFFFF;

struct Slot {
    bool used;
    uint16_t next;    // chain of slots that collided here; 0 ends it
    uint16_t parent;
    uint8_t byte;
};

class Table {
public:
    explicit Table(bool fast_hash) : fast_hash_(fast_hash) {
        std::memset(slots_, 0, sizeof slots_);
        for (int c = 0; c < 256; ++c) Add(kNoParent, uint8_t(c));
    }

    void Add(uint16_t parent, uint8_t byte) {
        Slot& s = slots_[FreeSlot(parent, byte)];
        s.used = true;
        s.next = 0;
        s.parent = parent;
        s.byte = byte;
    }
    const Slot& operator[](int code) const { return slots_[code]; }

private:
    // The sum is 16-bit arithmetic, so "no parent" wraps the byte to byte - 1.
    int Hash(uint16_t parent, uint8_t byte) const {
        uint32_t key = uint16_t(parent + byte);
        if (fast_hash_) return int((key * 15073u) & 0xFFF);
        uint32_t v = (key | 0x800) & 0xFFFF;
        return int(((v * v) >> 6) & 0xFFF);
    }

    // The hashed slot, or else a free one found 101 slots past the end of the
    // collision chain and linked onto it. The caller never adds more entries
    // than there are slots, so a free one exists.
    int FreeSlot(uint16_t parent, uint8_t byte) {
        int h = Hash(parent, byte);
        if (!slots_[h].used) return h;
        while (slots_[h].next) h = slots_[h].next;
        int probe = (h + 101) & 0xFFF;
        while (slots_[probe].used) probe = (probe + 1) % kTableSize;
        slots_[h].next = uint16_t(probe);
        return probe;
    }

    bool fast_hash_;
    Slot slots_[kTableSize];
};

// 12-bit codes, most significant bit first; a last half byte is padding.
class CodeReader {
public:
    explicit CodeReader(codec::Reader& in) : in_(in) {}
    int Next() {
        if (half_) {
            int b = in_.Byte();
            if (b < 0) return -1;
            half_ = false;
            return ((pending_ & 0x0F) << 8) | b;
        }
        int hi = in_.Byte();
        if (hi < 0) return -1;
        int lo = in_.Byte();
        if (lo < 0) return -1;
        pending_ = uint8_t(lo);
        half_ = true;
        return (hi << 4) | (lo >> 4);
    }

private:
    codec::Reader& in_;
    bool half_ = false;
    uint8_t pending_ = 0;
};

}  // namespace

Status UncrunchOld(codec::Reader& in, bool fast_hash, Sink& out) {
    auto table = std::make_unique<Table>(fast_hash);
    CodeReader codes(in);
    int additions_left = kTableSize - 256;

    int old_code = codes.Next();
    if (old_code < 0) return Status::Ok;
    if (!(*table)[old_code].used || (*table)[old_code].parent != kNoParent) return Status::BadData;
    uint8_t first = (*table)[old_code].byte;
    if (!out.Put(first)) return Status::Ok;

    std::vector<uint8_t> stack;
    stack.reserve(kTableSize + 1);
    for (int code; (code = codes.Next()) >= 0;) {
        int in_code = code;
        stack.clear();
        if (!(*table)[code].used) {
            // The string being defined right now: the previous one plus its
            // own first byte.
            stack.push_back(first);
            code = old_code;
        }
        while ((*table)[code].parent != kNoParent) {
            // A sound stream never chains longer than the table; a damaged
            // one can loop through unused slots.
            if (stack.size() > kTableSize) return Status::BadData;
            stack.push_back((*table)[code].byte);
            code = (*table)[code].parent;
        }
        first = (*table)[code].byte;
        stack.push_back(first);
        for (size_t i = stack.size(); i-- > 0;)
            if (!out.Put(stack[i])) return Status::Ok;
        if (additions_left > 0) {
            table->Add(uint16_t(old_code), first);
            --additions_left;
        }
        old_code = in_code;
    }
    return Status::Ok;
}

}  // namespace arc::detail
