#include "codecs/zipenc/optimal.h"

#include "codecs/deflate/format.h"
#include "codecs/zipenc/block_cost.h"
#include "codecs/zipenc/block_split.h"
#include "codecs/zipenc/block_write.h"
#include "codecs/zipenc/kept.h"
#include "codecs/zipenc/match_finder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zipenc {

namespace {

using deflate::kDistExtra;
using deflate::kLengthExtra;

// Bits of each literal, each match length and each distance symbol (with
// their extra bits).
struct Model {
    float lit[256];
    float len[259 + 8];  // and a vector's width past the last, never taken
    float dist[kNumDist];
    // The same by DistAt, which needs no branch.
    float distAt[512];
};

inline unsigned DistAt(unsigned d) {
    unsigned d1 = d - 1;
    return d1 < 256 ? d1 : 256 + (d1 >> 7);
}

// Each symbol costs what its share of its alphabet says; one never seen
// costs as if seen once, so that a pass may still take it up.
void ModelFrom(const Hist& h, Model& m) {
    const Tables& tb = T();
    double total = 1;  // the end of the block
    for (uint32_t c : h.ll) total += c;
    double lt = std::log2(total);
    float ll[kNumLitLen];
    for (int s = 0; s < kNumLitLen; s++) ll[s] = float(h.ll[s] ? lt - std::log2(double(h.ll[s])) : lt);
    std::copy(ll, ll + 256, m.lit);
    for (int l = 3; l <= 258; l++) m.len[l] = ll[257 + tb.lenSym[l]] + kLengthExtra[tb.lenSym[l]];
    std::fill(m.len + 259, m.len + 259 + 8, INFINITY);
    double dt = 0;
    for (uint32_t c : h.d) dt += c;
    double ld = std::log2(std::max(dt, 1.0));
    for (int s = 0; s < kNumDist; s++)
        m.dist[s] = float((h.d[s] ? ld - std::log2(double(h.d[s])) : ld) + kDistExtra[s]);
    for (unsigned i = 0; i < 512; i++) m.distAt[i] = m.dist[i < 256 ? tb.distLo[i] : tb.distHi[i - 256]];
}

// A lazy parse: the longest match at each byte unless the next byte has a
// longer one. What the first costs are drawn from.
constexpr unsigned kFarThree = 512;
void LazyParse(const uint8_t* data, size_t size, const MatchCache& cache, std::vector<Token>& out) {
    out.clear();
    // The matches of byte p start at first; of p + 1 at next.
    const Match* matches = cache.matches();
    size_t first = 0;
    auto longest = [&](size_t p, size_t at) -> const Match* {
        return cache.Count(p) ? matches + at + cache.Count(p) - 1 : nullptr;
    };
    for (size_t p = 0; p < size;) {
        const Match* k = longest(p, first);
        size_t len = k ? std::min<size_t>(k->len, size - p) : 0;
        // Three bytes from far back cost more than three literals: counted
        // as matches, they would price matches too high for the first path.
        if (len == 3 && k->dist > kFarThree) len = 0;
        if (len >= 3 && p + 1 < size) {
            const Match* n = longest(p + 1, first + cache.Count(p));
            if (n && n->len > len + 1) len = 0;
        }
        if (len < 3) {
            out.push_back({data[p], 0});
            first += cache.Count(p++);
            continue;
        }
        out.push_back({uint16_t(len), k->dist});
        for (size_t e = p + len; p < e; p++) first += cache.Count(p);
    }
}

// Offers the lengths (lo, hi] of one match: whichever of them is cheaper
// than the best way yet to its end becomes that way. Most of the parse.
void RelaxPlain(float* c, uint16_t* s, const float* len, float base, size_t lo, size_t hi) {
    for (size_t l = lo + 1; l <= hi; l++) {
        float v = base + len[l];
        bool better = v < c[l];
        c[l] = better ? v : c[l];
        s[l] = better ? uint16_t(l) : s[l];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight lengths at once, without a branch: the lanes past hi are written
// back as they were, so c, s and len must reach 7 past hi.
__attribute__((target("avx2"))) void RelaxWide(float* c, uint16_t* s, const float* len, float base, size_t lo,
                                               size_t hi) {
    const __m256 vbase = _mm256_set1_ps(base);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i lanes16 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i end = _mm256_set1_epi32(int(hi + 1));
    for (size_t l = lo + 1; l <= hi; l += 8) {
        __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int(l)), lanes);
        __m256 v = _mm256_add_ps(vbase, _mm256_loadu_ps(len + l)), old = _mm256_loadu_ps(c + l);
        __m256 better =
            _mm256_and_ps(_mm256_cmp_ps(v, old, _CMP_LT_OQ), _mm256_castsi256_ps(_mm256_cmpgt_epi32(end, at)));
        _mm256_storeu_ps(c + l, _mm256_blendv_ps(old, v, better));
        // The steps are half as wide as the costs: the mask is packed to them.
        __m256i wide = _mm256_castps_si256(better);
        __m128i narrow = _mm_packs_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        __m128i* sl = reinterpret_cast<__m128i*>(s + l);
        __m128i mine = _mm_add_epi16(_mm_set1_epi16(short(l)), lanes16);
        _mm_storeu_si128(sl, _mm_blendv_epi8(_mm_loadu_si128(sl), mine, narrow));
    }
}
const bool kCanWiden = __builtin_cpu_supports("avx2");
#else
constexpr bool kCanWiden = false;
void RelaxWide(float*, uint16_t*, const float*, float, size_t, size_t) {}
#endif
// The plain loop can be chosen in its place, for tests.
std::atomic<bool> g_wide{kCanWiden};

// Costs are needed only as far as a match reaches: they slide down their
// buffer every kSlide bytes.
constexpr size_t kSlide = 8192, kReach = 259, kCostRoom = kSlide + kReach + 8;

// The forward half of the parse over data[from, from + n): the cheapest cost
// of the bytes before each point (cost, kCostRoom of them, all infinite but
// the first) and the length of the step that reaches it (1 a literal).
template <bool kW>
inline void Sweep(const uint8_t* data, const MatchCache& cache, size_t from, size_t n, const Model& m, float* cost,
                  uint16_t* step) {
    const Match* k = cache.matches() + cache.First(from);  // of the byte at i
    for (size_t i = 0, off = 0; i < n; i++) {
        if (i - off == kSlide) {
            std::copy(cost + kSlide, cost + kSlide + kReach, cost);
            std::fill(cost + kReach, cost + kSlide + kReach, INFINITY);
            off = i;
        }
        float* c = cost + (i - off);
        float here = c[0];
        size_t p = from + i;
        float lit = here + m.lit[data[p]];
        if (lit < c[1]) {
            c[1] = lit;
            step[i + 1] = 1;
        }
        size_t prev = 2, most = n - i;
        uint16_t* s = step + i;
        const Match* e = k + cache.Count(p);
        for (; k != e && prev < most; ++k) {
            float base = here + m.distAt[DistAt(k->dist)];
            size_t top = std::min<size_t>(k->len, most);
            if (kW) RelaxWide(c, s, m.len, base, prev, top);
            else RelaxPlain(c, s, m.len, base, prev, top);
            prev = top;
        }
        k = e;
    }
}

// The sweep with the wide relax inlined: a call for every match cost a
// sixth of the parse.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"), flatten))
#endif
void SweepWide(const uint8_t* data, const MatchCache& cache, size_t from, size_t n, const Model& m, float* cost,
               uint16_t* step) {
    Sweep<true>(data, cache, from, n, m, cost, step);
}
void SweepPlain(const uint8_t* data, const MatchCache& cache, size_t from, size_t n, const Model& m, float* cost,
                uint16_t* step) {
    Sweep<false>(data, cache, from, n, m, cost, step);
}

// What the pieces pass on from one to the next: asking the system for
// these every piece, and for their pages again, took a tenth of the time.
struct Workspace {
    MatchCache cache;
    // The parse's: the cheapest cost of the bytes before each point, and the
    // length of the step that reaches it (1 a literal).
    Scratch<float> cost;
    Scratch<uint16_t> step;
    // The commands of the passes: grown anew for every piece, they were
    // most of the faults on many threads.
    std::vector<Token> tokens, again, next;

    size_t Bytes() const {
        return cache.Bytes() + cost.Bytes() + step.Bytes() +
               (tokens.capacity() + again.capacity() + next.capacity()) * sizeof(Token);
    }
    void Release() {
        cache.Release();
        cost.Release();
        step.Release();
        std::vector<Token>().swap(tokens);
        std::vector<Token>().swap(again);
        std::vector<Token>().swap(next);
    }
    size_t kept = 0;  // of Bytes() counted by the pool when it came back
};

// A piece larger than this gives its memory back after: the buffers kept
// stay those of the pieces the efforts cut.
constexpr size_t kKeptUpTo = size_t{1} << 20;

// The workspaces of pieces done, for the next to take; as many as pieces
// ever ran at once, kept until the process ends. Kept by each thread
// instead, they were freed as it ended, which made every other processor
// flush its mappings, and the next thread faulted its pages in anew.
// What they keep between pieces is bounded, beyond which a workspace comes
// back empty: after a piece of the most effort one holds about 2.5 MB, and
// one kept for each of 15 threads takes a 200 MB file from 54 to 58 MB. A
// few given back each piece cost nearly what all did: each return of pages
// stops every processor the threads run on.
class Workspaces {
public:
    static Workspaces& Shared() {
        static Workspaces pool;
        return pool;
    }
    std::unique_ptr<Workspace> Take() { return idle_.Take(); }
    void Give(std::unique_ptr<Workspace> w) noexcept {
        size_t bytes = w->Bytes();
        bool keep;
        {
            std::lock_guard<std::mutex> lock(mu_);
            keep = kept_ - w->kept + bytes <= kKeptBytes;
            kept_ -= w->kept;
            w->kept = keep ? bytes : 0;
            kept_ += w->kept;
        }
        if (!keep) w->Release();  // not while others wait for the pool
        if (!idle_.Keep(w)) {
            std::lock_guard<std::mutex> lock(mu_);
            kept_ -= w->kept;
        }  // then it is freed
    }

private:
    static constexpr size_t kKeptBytes = size_t{48} << 20;
    Kept<Workspace> idle_;
    std::mutex mu_;
    size_t kept_ = 0;  // by all workspaces, taken or idle
};

using WorkspaceLease = Lease<Workspaces, Workspace>;

class Parser {
public:
    Parser(const uint8_t* data, size_t size, Workspace& ws)
        : data_(data), cache_(ws.cache), cost_(ws.cost.Room(kCostRoom)), step_(ws.step.Cleared(size + 1 + 8)) {}

    // The cheapest commands for data[from, to) under m.
    void Parse(size_t from, size_t to, const Model& m, std::vector<Token>& out) {
        size_t n = to - from;
        // A small block reads no further than a vector past its end.
        std::fill(cost_, cost_ + std::min(kCostRoom, n + 16), INFINITY);
        cost_[0] = 0;
        (g_wide.load(std::memory_order_relaxed) ? SweepWide : SweepPlain)(data_, cache_, from, n, m, cost_, step_);
        out.clear();
        // Back from the end: a step of l bytes to point i is the match of
        // the byte at i - l that offered l, the first as long; the bytes'
        // counts lead back to where its matches lie.
        const Match* matches = cache_.matches();
        size_t at = cache_.First(to);
        for (size_t i = n; i > 0;) {
            size_t l = step_[i];
            for (size_t q = from + i - l; q < from + i; q++) at -= cache_.Count(q);
            i -= l;
            if (l == 1) {
                out.push_back({data_[from + i], 0});
                continue;
            }
            const Match* k = matches + at;
            while (k->len < l) k++;
            out.push_back({uint16_t(l), k->dist});
        }
        std::reverse(out.begin(), out.end());
    }

private:
    const uint8_t* data_;
    const MatchCache& cache_;
    float* cost_;
    uint16_t* step_;
};

// Bits of each symbol under the codes a block would be written with. A
// symbol without a code costs a little more than the longest: a path takes
// it up only where it saves that much.
void ModelFromCodes(const Codes& c, Model& m) {
    const Tables& tb = T();
    constexpr float kNoCode = 16;
    float ll[kNumLitLen];
    for (int s = 0; s < kNumLitLen; s++) ll[s] = c.ll[s] ? float(c.ll[s]) : kNoCode;
    std::copy(ll, ll + 256, m.lit);
    for (int l = 3; l <= 258; l++) m.len[l] = ll[257 + tb.lenSym[l]] + kLengthExtra[tb.lenSym[l]];
    std::fill(m.len + 259, m.len + 259 + 8, INFINITY);
    for (int s = 0; s < kNumDist; s++) m.dist[s] = (c.d[s] ? float(c.d[s]) : kNoCode) + kDistExtra[s];
    for (unsigned i = 0; i < 512; i++) m.distAt[i] = m.dist[i < 256 ? tb.distLo[i] : tb.distHi[i - 256]];
}

// What the block costs as the smaller of its dynamic and fixed codes.
uint64_t Smallest(const Cost& c) { return std::min(c.bits, FixedBits(c.h)); }

uint64_t StoredBits(size_t bytes) { return (bytes + 5 * std::max<size_t>(1, (bytes + 65534) / 65535)) * 8 + 7; }

void Measure(const Token* t, size_t n, Cost& c) {
    c.h = Hist{};
    Count(t, n, c.h);
    c.bits = DynamicBits(c.h, true, &c.c, &c.hd);
}

// How a pass prices the symbols: by the counts of the block's commands, or
// by the codes they would be written with.
enum Prices { kByCounts, kByCodes };

// A pass by the counts that saved less than this share of a block's bits is
// its last such pass: on the corpus, a fifth of the parse time for 0.013%
// of the bytes.
constexpr uint64_t kLittle = 100;

// One block of the cuts, and what its passes made of it: its commands are
// tokens[first, first + count), which produce data[from, to). A pass that
// found nothing cheaper would find the same again, until another kind of
// pass changes the commands.
struct Block {
    size_t from, to, first, count;
    Cost cost;
    bool settled[2] = {false, false};
    uint64_t Bits() const { return std::min(Smallest(cost), StoredBits(to - from)); }
};

// Neighbours that cost less as one block under their exact codes are
// joined, the greatest saving first. The estimate the cuts were made by
// misjudges small blocks, and the passes change what every block holds.
void MergeExact(std::vector<Block>& blocks) {
    size_t n = blocks.size();
    if (n < 2) return;
    // Joined blocks are marked rather than erased (a block holds its codes
    // and header), and the rest linked past them.
    std::vector<size_t> next(n), prev(n);
    std::vector<bool> gone(n, false);
    for (size_t k = 0; k < n; k++) next[k] = k + 1, prev[k] = k - 1;  // the first's prev wraps: never used
    Cost c;
    auto saving = [&](size_t k) -> int64_t {
        if (next[k] >= n) return 0;
        const Block &l = blocks[k], &r = blocks[next[k]];
        c.h = l.cost.h;
        c.h.Add(r.cost.h);
        c.bits = DynamicBits(c.h, true, &c.c, &c.hd);
        uint64_t one = std::min(Smallest(c), StoredBits(r.to - l.from));
        return int64_t(l.Bits() + r.Bits()) - int64_t(one);
    };
    std::vector<int64_t> gain(n);
    for (size_t k = 0; k < n; k++) gain[k] = saving(k);
    for (;;) {
        size_t k = size_t(std::max_element(gain.begin(), gain.end()) - gain.begin());
        if (gain[k] <= 0) break;
        saving(k);
        size_t j = next[k];
        Block& l = blocks[k];
        const Block& r = blocks[j];
        l.to = r.to;
        l.count += r.count;
        l.cost = c;
        l.settled[kByCounts] = l.settled[kByCodes] = false;
        gone[j] = true;
        gain[j] = 0;
        next[k] = next[j];
        if (next[k] < n) prev[next[k]] = k;
        gain[k] = saving(k);
        if (k) gain[prev[k]] = saving(prev[k]);
    }
    size_t kept = 0;
    for (size_t k = 0; k < n; k++)
        if (!gone[k]) {
            if (kept != k) blocks[kept] = blocks[k];
            kept++;
        }
    blocks.resize(kept);
}

}  // namespace

bool UseWideParse(bool wide) { return g_wide.exchange(wide && kCanWiden); }

std::vector<uint8_t> DeflateOptimal(const uint8_t* data, size_t size, size_t prefix, const ParseEffort& effort) {
    std::vector<uint8_t> out;
    try {
        std::optional<WorkspaceLease> lease;
        Workspace fresh;
        if (size <= kKeptUpTo) lease.emplace();
        Workspace& ws = lease ? lease->get() : fresh;
        MatchCache& cache = ws.cache;
        if (!cache.Build(data, size, prefix, effort.depth, effort.nice)) return {};
        Parser parser(data, size, ws);
        Model m;
        // Each is cleared before it is filled.
        std::vector<Token>& tokens = ws.tokens;
        std::vector<Token>& again = ws.again;
        std::vector<Token>& next = ws.next;
        std::vector<Block> blocks{{0, size, 0, 0, {}}};
        // Each block parsed again under prices from its own commands; the
        // cheaper commands are kept.
        auto pass = [&](Prices prices) {
            next.clear();
            for (Block& b : blocks) {
                const Token* t = tokens.data() + b.first;
                size_t n = b.count;
                b.first = next.size();
                if (!b.settled[prices]) {
                    if (prices == kByCounts) ModelFrom(b.cost.h, m);
                    else ModelFromCodes(b.cost.c, m);
                    parser.Parse(b.from, b.to, m, again);
                    Cost trial;
                    Measure(again.data(), again.size(), trial);
                    if (Smallest(trial) < Smallest(b.cost)) {
                        // A pass by the counts that saved little would save
                        // less again: a third as much, typically.
                        bool little = prices == kByCounts && (Smallest(b.cost) - Smallest(trial)) * kLittle <
                                                                 Smallest(b.cost);
                        b.cost = trial;
                        b.settled[!prices] = false;
                        b.settled[prices] = little;
                        t = again.data();
                        n = again.size();
                    } else {
                        b.settled[prices] = true;
                    }
                }
                next.insert(next.end(), t, t + n);
                b.count = n;
            }
            tokens.swap(next);
        };
        LazyParse(data, size, cache, tokens);
        blocks[0].count = tokens.size();
        Measure(tokens.data(), tokens.size(), blocks[0].cost);
        // The lazy parse's own codes price the first path better than its
        // counts do.
        pass(kByCodes);
        std::vector<Block> before;
        for (unsigned round = 0; round < std::max(1u, effort.rounds); round++) {
            // Cut where the commands of the last round change character;
            // each new block is then parsed again under its own counts.
            std::vector<size_t> points =
                effort.run ? SplitPoints(tokens, effort.run) : std::vector<size_t>{0, tokens.size()};
            before.swap(blocks);
            blocks.clear();
            size_t pos = 0, old = 0;
            for (size_t k = 0; k + 1 < points.size(); k++) {
                size_t a = points[k], e = points[k + 1], from = pos;
                for (size_t i = a; i < e; i++) pos += tokens[i].dist ? tokens[i].litlen : 1;
                // A block the new cuts leave as it was is as good as its passes made it.
                while (old < before.size() && before[old].from < from) old++;
                if (old < before.size() && before[old].from == from && before[old].to == pos) {
                    blocks.push_back(before[old]);
                    blocks.back().first = a;
                    continue;
                }
                blocks.push_back({from, pos, a, e - a, {}});
                Measure(tokens.data() + a, e - a, blocks.back().cost);
            }
            for (unsigned k = 0; k < effort.passes; k++) pass(kByCounts);
        }
        if (effort.run) {
            MergeExact(blocks);
            // Joined blocks, and those whose last pass still saved much, are
            // passed once more by their counts (0.12 passes over the input,
            // for 0.01% of the bytes).
            if (effort.passes) pass(kByCounts);
        }
        // Under a bit a byte (long repeats), a block priced again by its own
        // codes gains a third as much for the time as others: on the corpus,
        // 530 bytes for a sixth of the pass.
        for (Block& b : blocks)
            if (Smallest(b.cost) < (b.to - b.from)) b.settled[kByCodes] = true;
        for (unsigned k = 0; k < effort.coded; k++) pass(kByCodes);
        BitWriter w(out);
        for (size_t k = 0; k < blocks.size(); k++) {
            const Block& b = blocks[k];
            WriteBlock(w, tokens.data() + b.first, b.count, b.cost, data, b.from, b.to, k + 1 == blocks.size());
        }
        w.AlignByte();
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

}  // namespace zipenc
