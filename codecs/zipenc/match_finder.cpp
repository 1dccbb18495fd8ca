#include "codecs/zipenc/match_finder.h"

#include "codecs/zipenc/kept.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zipenc {

namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kMaxMatch = 258;
constexpr unsigned kHashBits = 16;
// Twice the window: a node within reach keeps its slot until it is out of reach.
constexpr size_t kRing = 2 * kWindow;
constexpr uint32_t kNone = UINT32_MAX;
constexpr size_t kMostAtByte = 255;

inline uint32_t Hash3(const uint8_t* p, unsigned bits) {
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - bits);
}

// How far a and b agree from `len` on, up to `most` bytes in all.
inline size_t Extend(const uint8_t* a, const uint8_t* b, size_t len, size_t most) {
    while (len + 8 <= most) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + size_t(__builtin_ctzll(x ^ y)) / 8;
        len += 8;
    }
    while (len < most && a[len] == b[len]) len++;
    return len;
}

// The search's tables: the head of each hash's tree, and the nodes.
struct Tables {
    Scratch<uint32_t> head, tree;
};

// Tables kept from build to build until the process ends (under 1 MB
// each). Asked of the system for every build, their pages were most of the
// faults of a run on one thread, and each return of them made every
// processor the threads run on flush its mappings. A few are kept, not one
// for each of many threads: a build is under half of a piece's time, and
// on 15 threads the rest would raise the peak by a seventh for little.
class TablePool {
public:
    static TablePool& Shared() {
        static TablePool pool;
        return pool;
    }
    std::unique_ptr<Tables> Take() { return kept_.Take(); }
    // Tables not kept are freed on return, outside the lock.
    void Give(std::unique_ptr<Tables> t) noexcept { kept_.Keep(t, kKept); }

private:
    static constexpr size_t kKept = 4;
    Kept<Tables> kept_;
};

using TableLease = Lease<TablePool, Tables>;

}  // namespace

// What is new is not cleared: only what is written is read, and pages
// never written are never faulted in.
void MatchCache::Grow(size_t room, size_t keep) {
    std::unique_ptr<Match[]> more(new Match[room]);
    std::copy(matches_.get(), matches_.get() + keep, more.get());
    matches_ = std::move(more);
    room_ = room;
}

void MatchCache::Release() {
    matches_.reset();
    room_ = 0;
    counts_.Release();
    marks_.Release();
}

bool MatchCache::Build(const uint8_t* data, size_t size, size_t prefix, unsigned depth, unsigned nice) {
    try {
        TableLease tables;
        // Room for the most one byte can add: a match of every length.
        const size_t perByte = std::min<size_t>(depth, kMaxMatch) + 1;
        if (room_ < size * 2 + perByte) Grow(size * 2 + perByte, 0);
        // Every entry is set below.
        uint8_t* counts = counts_.Room(size + 1);
        uint32_t* marks = marks_.Room(size / kMarkEvery + 1);
        size_t first = 0;  // of the byte being searched
        Match* out = matches_.get();
        size_t used = 0, room = room_ - perByte;
        const uint8_t* base = data - prefix;
        size_t n = prefix + size, skip = 0;
        // Tables to the input's scale: most members are small, and clearing
        // tables for 32 KB costs more than searching a few hundred bytes.
        unsigned bits = 8;
        while (bits < kHashBits && (size_t{1} << bits) < n) bits++;
        const size_t mask = std::min(kRing, size_t{1} << bits) - 1;
        uint32_t* head = tables->head.Room(size_t{1} << bits);
        std::fill(head, head + (size_t{1} << bits), kNone);
        // A node's two children side by side, left then right: one cache
        // line holds both. Only nodes entered below are read.
        uint32_t* tree = tables->tree.Room(2 * (mask + 1));
        uint32_t hnext = n >= 3 ? Hash3(base, bits) : 0;
        for (size_t q = 0; q < n; q++) {
            if (q >= prefix) {
                size_t p = q - prefix;
                if (p) counts[p - 1] = uint8_t(used - first);
                first = used;
                if (p % kMarkEvery == 0) marks[p / kMarkEvery] = uint32_t(used);
            }
            // Inside a match this long the parse has nothing to choose: the
            // bytes are only entered into the trees.
            bool record = q >= prefix && !skip;
            if (skip) skip--;
            size_t most = std::min(kMaxMatch, n - q);
            if (most < 3) continue;
            if (used > room) {
                Grow(room_ * 2, used);
                out = matches_.get();
                room = room_ - perByte;
            }
            uint32_t h = hnext;
            if (q + 4 <= n) {
                hnext = Hash3(base + q + 1, bits);
                __builtin_prefetch(&head[hnext]);
            }
            size_t cur = head[h];
            head[h] = uint32_t(q);
            uint32_t* lslot = &tree[2 * (q & mask)];
            uint32_t* rslot = lslot + 1;
            size_t lenL = 0, lenR = 0, best = 2;
            const uint8_t* b = base + q;
            // The tree of this hash is ordered by the strings that start at
            // its nodes; q becomes its root, and the nodes passed on the way
            // down are hung left (smaller) or right (larger) of it.
            for (unsigned left_to_see = depth;; left_to_see--) {
                // kNone is out of reach too.
                if (q - cur > kWindow || !left_to_see) {
                    *lslot = *rslot = kNone;
                    break;
                }
                const uint8_t* a = base + cur;
                uint32_t* node = &tree[2 * (cur & mask)];
                __builtin_prefetch(node);
                size_t len = Extend(a, b, std::min(lenL, lenR), most);
                if (len > best) {
                    best = len;
                    // Past the most a count holds, the longer takes the
                    // place of the last (only a search of hundreds of nodes
                    // a byte finds that many).
                    if (used - first == kMostAtByte) used--;
                    out[used] = {uint16_t(len), uint16_t(q - cur)};
                    used += record;
                }
                if (len >= most || len >= nice) {
                    // q takes cur's place: what lies beside cur lies beside q.
                    *lslot = node[0];
                    *rslot = node[1];
                    break;
                }
                // Which way is as likely as not: chosen without a branch.
                bool smaller = a[len] < b[len];
                *(smaller ? lslot : rslot) = uint32_t(cur);
                uint32_t* down = node + smaller;
                lslot = smaller ? down : lslot;
                rslot = smaller ? rslot : down;
                lenL = smaller ? len : lenL;
                lenR = smaller ? lenR : len;
                cur = *down;
            }
            if (record && best >= nice) skip = best - 1;
        }
        if (size) counts[size - 1] = uint8_t(used - first);
        if (size % kMarkEvery == 0) marks[size / kMarkEvery] = uint32_t(used);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace zipenc
