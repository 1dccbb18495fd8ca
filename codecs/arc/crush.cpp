// Method 10 (PAK): LZW over repeat-coded bytes with an 8192-string table that
// is never cleared. Once full, a little-used string is replaced instead. The
// code form switches with the recent share of strings: while strings are
// rare, each code carries a leading literal/string bit.
#include <cstring>
#include <memory>

#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {

constexpr int kTableSize = 8192;
constexpr int kEnd = 256;
constexpr int kFirstString = 257;
constexpr int kWindow = 500;       // symbols over which the share of strings is judged
constexpr int kManyStrings = 375;  // at least this many strings: plain codes
constexpr int kMaxBits = 13;

struct State {
    int16_t parent[kTableSize];
    uint8_t byte[kTableSize];
    // Eight-bit counters that wrap, as the original's do: a zero count that
    // is decremented becomes 255 and no longer ends a scan.
    uint8_t usage[kTableSize];
    bool recent[kWindow];
    uint8_t string[kTableSize + 1];
};

// First byte of a string; -1 if the parent links loop (damaged data).
int FirstByte(const State& s, int code) {
    for (int steps = 0; s.parent[code] >= 0; ++steps) {
        if (steps > kTableSize) return -1;
        code = s.parent[code];
    }
    return s.byte[code];
}

}  // namespace

Status Uncrush(codec::Reader& in, Sink& out) {
    auto st = std::make_unique<State>();
    State& s = *st;
    std::memset(&s, 0, sizeof s);
    for (int c = 0; c < kTableSize; ++c) s.parent[c] = -1;
    for (int c = 0; c < 256; ++c) s.byte[c] = uint8_t(c);

    BitReaderLsb bits(in);
    int count = kFirstString;  // entries in use, the reserved end code included
    int prev = -1;
    int width = 1;
    int next_bump = 2;
    bool literal_bit = true;
    int recent_strings = 0, ring = 0;
    int scan = kFirstString;

    for (;;) {
        uint32_t v;
        int symbol;
        if (literal_bit) {
            uint32_t flag;
            if (!bits.Read(1, flag)) break;
            if (flag) {
                if (!bits.Read(width, v)) break;
                symbol = int(v) + 256;
            } else {
                if (!bits.Read(8, v)) break;
                symbol = int(v);
            }
        } else {
            if (!bits.Read(width, v)) break;
            symbol = int(v);
            if (symbol < 256) symbol ^= 0xFF;  // literals travel inverted in this form
        }
        if (symbol == kEnd) break;
        if (symbol >= kTableSize || symbol > count || (prev < 0 && symbol >= 256))
            return Status::BadData;

        // The string and all its prefixes were just used.
        for (int c = symbol, steps = 0; c >= 0; c = s.parent[c]) {
            if (++steps > kTableSize + 1) return Status::BadData;
            s.usage[c] = 4;
        }

        if (s.recent[ring]) --recent_strings;
        s.recent[ring] = symbol >= 256;
        if (s.recent[ring]) ++recent_strings;
        ring = (ring + 1) % kWindow;
        bool many_literals = recent_strings < kManyStrings;
        if (many_literals != literal_bit) {
            literal_bit = many_literals;
            next_bump = (1 << width) - (literal_bit ? 0 : 256);
        }

        if (prev < 0) {
            prev = symbol;
        } else if (count < kTableSize) {
            // symbol == count: the string being defined now, whose first
            // byte is the previous string's.
            int first = FirstByte(s, symbol < count ? symbol : prev);
            if (first < 0) return Status::BadData;
            s.parent[count] = int16_t(prev);
            s.byte[count] = uint8_t(first);
            s.usage[count] = 2;
            ++count;
            prev = symbol;
        } else {
            // Full: scan on from where the last scan stopped, wearing counts
            // down, and take the least used; a count worn to zero ends the scan.
            int min_index = 0, min_usage = 1 << 30;
            int index = scan;
            do {
                if (++index == kTableSize) index = kFirstString;
                if (s.usage[index] < min_usage) {
                    min_index = index;
                    min_usage = s.usage[index];
                }
                if (--s.usage[index] == 0) break;
            } while (index != scan);
            scan = index;
            // The link is set before the first byte is looked up: the
            // symbol's own chain may run through the replaced entry.
            s.parent[min_index] = int16_t(prev);
            int first = FirstByte(s, symbol);
            if (first < 0) return Status::BadData;
            s.byte[min_index] = uint8_t(first);
            s.usage[min_index] = 2;
            prev = symbol;
        }

        int len = 0;
        for (int c = prev; c >= 0; c = s.parent[c]) {
            if (len > kTableSize) return Status::BadData;
            s.string[len++] = s.byte[c];
        }
        while (len > 0)
            if (!out.Put(s.string[--len])) return Status::Ok;

        if (count - kFirstString >= next_bump) {
            if (++width > kMaxBits) return Status::BadData;
            next_bump = (1 << width) - (literal_bit ? 0 : 256);
        }
    }
    return Status::Ok;
}

}  // namespace arc::detail
