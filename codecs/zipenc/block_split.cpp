#include "codecs/zipenc/block_split.h"

#include "codecs/deflate/format.h"

#include <queue>

namespace zipenc {

namespace {

// Moves each boundary between two blocks, in halving steps below the run
// length it was found at down to a single command, while that makes the
// pair cheaper.
void Refine(const std::vector<Token>& tokens, std::vector<size_t>& points, size_t run) {
    for (size_t k = 1; k + 1 < points.size(); k++) {
        size_t a = points[k - 1], p = points[k], e = points[k + 1];
        Hist left, right;
        Count(tokens.data() + a, p - a, left);
        Count(tokens.data() + p, e - p, right);
        int64_t best = QuickBits(left) + QuickBits(right);
        for (size_t step = run / 2; step >= 1; step /= 2) {
            for (int dir : {-1, 1}) {
                size_t q = dir < 0 ? (p - a > step ? p - step : p) : (e - p > step ? p + step : p);
                if (q == p) continue;
                Hist l2 = left, r2 = right, moved;
                if (q < p) {
                    Count(tokens.data() + q, p - q, moved);
                    Sub(l2, moved);
                    r2.Add(moved);
                } else {
                    Count(tokens.data() + p, q - p, moved);
                    l2.Add(moved);
                    Sub(r2, moved);
                }
                int64_t bits = QuickBits(l2) + QuickBits(r2);
                if (bits < best) {
                    best = bits;
                    p = q;
                    left = l2;
                    right = r2;
                    break;
                }
            }
        }
        points[k] = p;
    }
}

// Bottom-up: neighbouring blocks are merged, the one that saves most first,
// until no merge saves anything.
std::vector<size_t> Merge(const std::vector<Token>& tokens, const std::vector<size_t>& cuts) {
    size_t n = tokens.size();
    size_t runs = cuts.size() - 1;
    if (runs <= 1) return cuts;
    struct Block {
        size_t start, end;
        Hist h;
        int64_t bits;
        size_t prev, next;
        unsigned version;
        bool alive;
    };
    std::vector<Block> b(runs);
    for (size_t i = 0; i < runs; i++) {
        b[i].start = cuts[i];
        b[i].end = cuts[i + 1];
        Count(tokens.data() + b[i].start, b[i].end - b[i].start, b[i].h);
        b[i].bits = QuickBits(b[i].h);
        b[i].prev = i - 1;  // wraps for the first: never used
        b[i].next = i + 1;
        b[i].version = 0;
        b[i].alive = true;
    }
    struct Merge {
        int64_t gain;
        size_t left;
        unsigned vl, vr;
        bool operator<(const Merge& o) const { return gain != o.gain ? gain < o.gain : left > o.left; }
    };
    std::priority_queue<Merge> q;
    auto consider = [&](size_t i) {
        size_t j = b[i].next;
        if (j >= runs) return;
        Hist m = b[i].h;
        m.Add(b[j].h);
        int64_t gain = int64_t(b[i].bits + b[j].bits) - QuickBits(m);
        if (gain > 0) q.push({gain, i, b[i].version, b[j].version});
    };
    for (size_t i = 0; i + 1 < runs; i++) consider(i);
    while (!q.empty()) {
        Merge m = q.top();
        q.pop();
        Block& l = b[m.left];
        if (!l.alive || l.version != m.vl || l.next >= runs) continue;
        Block& r = b[l.next];
        if (r.version != m.vr) continue;
        l.h.Add(r.h);
        l.end = r.end;
        l.bits = QuickBits(l.h);
        l.version++;
        r.alive = false;
        l.next = r.next;
        if (l.next < runs) b[l.next].prev = m.left;
        consider(m.left);
        if (m.left > 0) consider(l.prev);
    }
    std::vector<size_t> points;
    for (size_t i = 0; i < runs; i = b[i].next) points.push_back(b[i].start);
    points.push_back(n);
    return points;
}

// The cut of tokens[a, e) at lo + k * step, inside (lo, hi), that leaves
// both sides at least `least` commands and costs least, if it costs less
// than `best` (which it then becomes); 0 if none does.
size_t BestCut(const std::vector<Token>& tokens, size_t a, size_t e, size_t lo, size_t hi, size_t step,
               size_t least, int64_t& best) {
    const Tables& tb = T();
    Hist left, right;
    Count(tokens.data() + a, lo - a, left);
    Count(tokens.data() + lo, e - lo, right);
    size_t cut = 0;
    for (size_t q = lo; q + step < hi;) {
        // The next stretch of commands moves from the right to the left.
        for (size_t end = q + step; q < end; q++) {
            const Token& t = tokens[q];
            if (!t.dist) {
                left.ll[t.litlen]++, right.ll[t.litlen]--;
                left.bytes++, right.bytes--;
                continue;
            }
            int ls = tb.lenSym[t.litlen], ds = tb.DistSym(t.dist);
            unsigned extra = deflate::kLengthExtra[ls] + deflate::kDistExtra[ds];
            left.ll[257 + ls]++, right.ll[257 + ls]--;
            left.d[ds]++, right.d[ds]--;
            left.extra += extra, right.extra -= extra;
            left.bytes += t.litlen, right.bytes -= t.litlen;
        }
        if (q - a < least) continue;
        if (e - q < least) break;
        int64_t bits = QuickBits(left) + QuickBits(right);
        if (bits < best) {
            best = bits;
            cut = q;
        }
    }
    return cut;
}

// Top-down: a block is cut in two where that saves most, if it saves
// anything, and so are its halves in turn. Greedy merging from short runs
// passes by cuts that only pay between large blocks. A long block is
// searched on a coarse grid first, then finely around the best point.
void Divide(const std::vector<Token>& tokens, std::vector<size_t>& points, size_t grid) {
    constexpr size_t kCoarse = 32;  // points of the coarse grid
    std::vector<size_t> out{0};
    std::vector<std::pair<size_t, size_t>> todo;
    for (size_t k = points.size() - 1; k > 0; k--) todo.push_back({points[k - 1], points[k]});
    while (!todo.empty()) {
        auto [a, e] = todo.back();
        todo.pop_back();
        size_t cut = 0;
        if (e - a >= 2 * grid) {
            Hist whole;
            Count(tokens.data() + a, e - a, whole);
            int64_t best = QuickBits(whole);
            size_t coarse = (e - a) / kCoarse / grid * grid;
            if (coarse > 2 * grid) {
                size_t c = BestCut(tokens, a, e, a, e, coarse, grid, best);
                if (c) cut = BestCut(tokens, a, e, std::max(a, c - coarse), std::min(e, c + coarse), grid, grid, best);
                if (!cut) cut = c;
            } else {
                cut = BestCut(tokens, a, e, a, e, grid, grid, best);
            }
        }
        if (!cut) {
            out.push_back(e);
            continue;
        }
        todo.push_back({cut, e});
        todo.push_back({a, cut});
    }
    points.swap(out);
}

// The stream in short runs of commands, merged, then each cut moved finer.
// Commands that are mostly literals start from at most this many runs: each
// run holds its counts (1.3 KB), such a piece would otherwise start from
// 2,000 of them, and its cuts matter little.
constexpr size_t kMostRuns = 1024;
// The shortest run of commands a cut is searched among, and the step of the
// search for a cut inside a block.
constexpr size_t kLeastRun = 64;

}  // namespace

std::vector<size_t> SplitPoints(const std::vector<Token>& tokens, size_t run) {
    size_t n = tokens.size(), bytes = 0;
    for (const Token& t : tokens) bytes += t.dist ? t.litlen : 1;
    if (n > bytes / 2) run = std::max(run, (n + kMostRuns - 1) / kMostRuns);
    // A small input is cut too: a header or table of a few hundred bytes
    // may want the fixed codes or none where the rest wants its own.
    run = std::min(run, std::max(kLeastRun, n / 16));
    size_t runs = (n + run - 1) / run;
    if (runs <= 1) return {0, n};
    std::vector<size_t> cuts;
    for (size_t i = 0; i < runs; i++) cuts.push_back(i * run);
    cuts.push_back(n);
    std::vector<size_t> points = Merge(tokens, cuts);
    Divide(tokens, points, kLeastRun);
    Refine(tokens, points, run);
    return points;
}

}  // namespace zipenc
