// -lh5- encoder. Matches come from binary trees over the 8 KiB window; each
// block is parsed by shortest path over bit costs, where the costs come from
// the Huffman code lengths of the previous parse of the same block. A few
// rounds settle the parse; the cheapest round is written. A block is cut in
// two, and the parts parsed again, while two tables cost less than one.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "codecs/lzh/lzh.h"

namespace lzh {
namespace {

constexpr int kWindow = 8192;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int NC = 510;
constexpr int NT = 19;
constexpr int NP = 14;
constexpr int kMaxBits = 16;
constexpr int kHashBits = 15;

struct Token {
    uint16_t sym;  // C symbol: literal, or 256 + length - 3
    uint16_t off;  // distance - 1 for a match
};

// Bit length of the offset: the position slot. off < 2^16.
int pos_slot(unsigned off) {
    return off ? 32 - __builtin_clz(off) : 0;
}

// Canonical lengths for freq[0..n), at most `limit` bits. Returns the number
// of symbols in use; with exactly one the caller sends the zero-bit form.
int huffman_lengths(const uint32_t* freq, int n, uint8_t* len, int limit) {
    std::memset(len, 0, size_t(n));
    // Leaves sorted by frequency, ties by symbol: one key each.
    uint64_t key[NC];
    int used = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) key[used++] = uint64_t(freq[i]) << 16 | unsigned(i);
    if (used <= 1) return used;
    std::sort(key, key + used);
    int syms[NC];
    for (int i = 0; i < used; i++) syms[i] = int(key[i] & 0xffff);
    // Two-queue Huffman over the sorted leaves; parent links give depths.
    int nodes = 2 * used - 1;
    uint64_t w[2 * NC];
    int parent[2 * NC];
    for (int i = 0; i < used; i++) w[i] = key[i] >> 16;
    int leaf = 0, inner = used, next = used;
    auto take = [&]() {
        if (leaf < used && (inner >= next || w[leaf] <= w[inner])) return leaf++;
        return inner++;
    };
    for (; next < nodes; next++) {
        int a = take(), b = take();
        w[next] = w[a] + w[b];
        parent[a] = parent[b] = next;
    }
    int depth[2 * NC];
    depth[nodes - 1] = 0;
    for (int i = nodes - 2; i >= 0; i--) depth[i] = depth[parent[i]] + 1;
    int count[64] = {0};
    for (int i = 0; i < used; i++) count[std::min(depth[i], 63)]++;
    // Fold anything deeper than the limit, then move leaves down until the
    // code fits (Kraft sum at most one).
    for (int d = limit + 1; d < 64; d++) {
        count[limit] += count[d];
        count[d] = 0;
    }
    uint64_t kraft = 0;
    for (int d = 1; d <= limit; d++) kraft += uint64_t(count[d]) << (limit - d);
    while (kraft > (uint64_t(1) << limit)) {
        int d = limit - 1;
        while (count[d] == 0) d--;
        count[d]--;
        count[d + 1]++;
        kraft -= uint64_t(1) << (limit - d - 1);
    }
    // Shortest codes to the most frequent symbols (syms is ascending).
    int k = used - 1;
    for (int d = 1; d <= limit; d++)
        for (int c = 0; c < count[d]; c++) len[syms[k--]] = uint8_t(d);
    return used;
}

void canonical_codes(const uint8_t* len, int n, uint16_t* code) {
    uint16_t count[kMaxBits + 2] = {0}, next[kMaxBits + 2];
    for (int i = 0; i < n; i++) count[len[i]]++;
    count[0] = 0;
    uint32_t c = 0;
    for (int l = 1; l <= kMaxBits; l++) {
        next[l] = uint16_t(c);
        c = (c + count[l]) << 1;
    }
    for (int i = 0; i < n; i++)
        code[i] = len[i] ? next[len[i]]++ : 0;
}

struct BitWriter {
    std::vector<uint8_t>* out = nullptr;  // null: only count
    uint64_t acc = 0;
    int n = 0;
    uint64_t bits = 0;
    void put(uint32_t v, int nb) {
        bits += unsigned(nb);
        if (!out || nb == 0) return;
        acc = (acc << nb) | (v & ((1u << nb) - 1));
        n += nb;
        while (n >= 8) {
            n -= 8;
            out->push_back(uint8_t(acc >> n));
        }
    }
    void flush() {
        if (out && n > 0) out->push_back(uint8_t(acc << (8 - n)));
        n = 0;
        acc = 0;
    }
};

// A T or P length list: 3 bits, and 7 or more as 7 plus a unary tail.
void write_pt(BitWriter& bw, const uint8_t* len, int nsym, int nbit, int special) {
    int n = nsym;
    while (n > 0 && len[n - 1] == 0) n--;
    bw.put(unsigned(n), nbit);
    for (int i = 0; i < n;) {
        int k = len[i++];
        if (k <= 6) {
            bw.put(unsigned(k), 3);
        } else {
            bw.put(7, 3);
            for (int j = 7; j < k; j++) bw.put(1, 1);
            bw.put(0, 1);
        }
        if (i == special) {
            int z = 0;
            while (z < 3 && i + z < n && len[i + z] == 0) z++;
            bw.put(unsigned(z), 2);
            i += z;
        }
    }
}

// Visits the run-length form of the C lengths: (T symbol, extra value, bits).
template <class F>
void c_length_runs(const uint8_t* clen, F&& emit) {
    int n = NC;
    while (n > 0 && clen[n - 1] == 0) n--;
    for (int i = 0; i < n;) {
        if (clen[i] != 0) {
            emit(clen[i] + 2, 0, 0);
            i++;
            continue;
        }
        int r = 0;
        while (i + r < n && clen[i + r] == 0) r++;
        i += r;
        if (r <= 2) {
            for (int j = 0; j < r; j++) emit(0, 0, 0);
        } else if (r <= 18) {
            emit(1, r - 3, 4);
        } else if (r == 19) {
            emit(0, 0, 0);
            emit(1, 15, 4);
        } else {
            emit(2, r - 20, 9);
        }
    }
}

struct Codes {
    uint8_t clen[NC], plen[NP];
    uint16_t ccode[NC], pcode[NP];
    int c_single = -1, p_single = -1;
};

void make_codes(const uint32_t* cf, const uint32_t* pf, Codes& k, bool with_codes = true) {
    int cu = huffman_lengths(cf, NC, k.clen, kMaxBits);
    int pu = huffman_lengths(pf, NP, k.plen, kMaxBits);
    k.c_single = -1;
    k.p_single = -1;
    if (cu <= 1) {
        k.c_single = 0;
        for (int i = 0; i < NC; i++)
            if (cf[i]) k.c_single = i;
    }
    if (pu <= 1) {
        k.p_single = 0;
        for (int i = 0; i < NP; i++)
            if (pf[i]) k.p_single = i;
    }
    if (!with_codes) return;  // only the lengths are wanted for a count
    canonical_codes(k.clen, NC, k.ccode);
    canonical_codes(k.plen, NP, k.pcode);
}

// One T symbol of the C-length list, with its raw bits.
struct RunPiece {
    uint8_t sym;
    uint8_t bits;
    uint16_t val;
};

struct LengthPlan {
    RunPiece pieces[NC];  // at most one a length
    int npieces = 0;
    void add(RunPiece r) { pieces[npieces++] = r; }
    uint8_t tlen[NT];
    uint16_t tcode[NT];
    int t_single = -1;
    uint64_t bits = 0;  // T table plus the pieces
};

void finish_plan(LengthPlan& lp) {
    uint32_t tf[NT] = {0};
    for (int i = 0; i < lp.npieces; i++) tf[lp.pieces[i].sym]++;
    int tu = huffman_lengths(tf, NT, lp.tlen, kMaxBits);
    canonical_codes(lp.tlen, NT, lp.tcode);
    lp.t_single = -1;
    BitWriter count;
    if (tu <= 1) {
        lp.t_single = 0;
        for (int i = 0; i < NT; i++)
            if (tf[i]) lp.t_single = i;
        count.put(0, 10);
    } else {
        write_pt(count, lp.tlen, NT, 5, 3);
    }
    lp.bits = count.bits;
    for (int i = 0; i < lp.npieces; i++) lp.bits += lp.tlen[lp.pieces[i].sym] + lp.pieces[i].bits;
}

// Zero runs cut afresh to suit the T code of `prev`: 1 zero, 3-18 or 20-531.
LengthPlan recut(const uint8_t* clen, int n, const LengthPlan& prev) {
    const uint32_t kInf = 1u << 30;
    auto price = [&](int sym, int extra) {
        return prev.tlen[sym] ? uint32_t(prev.tlen[sym] + extra) : kInf;
    };
    uint32_t p0 = price(0, 0), p1 = price(1, 4), p2 = price(2, 9);
    LengthPlan lp;
    uint32_t cost[NC + 1];
    int step[NC + 1];
    for (int i = 0; i < n;) {
        if (clen[i] != 0) {
            lp.add({uint8_t(clen[i] + 2), 0, 0});
            i++;
            continue;
        }
        int r = 0;
        while (i + r < n && clen[i + r] == 0) r++;
        i += r;
        std::fill(cost, cost + r + 1, kInf);
        std::fill(step, step + r + 1, 0);
        cost[0] = 0;
        // win[] holds the window j-18..j-3 by rising cost, the latest of
        // equal costs kept: its front is the cheapest start of a 3-18 run,
        // the shortest such run among equals.
        int win[NC + 1], wf = 0, wb = 0;
        for (int j = 1; j <= r; j++) {
            if (cost[j - 1] + p0 < cost[j]) cost[j] = cost[j - 1] + p0, step[j] = 1;
            if (j >= 3) {
                int x = j - 3;
                while (wb > wf && cost[win[wb - 1]] >= cost[x]) wb--;
                win[wb++] = x;
                if (win[wf] < j - 18) wf++;
                int at = win[wf];
                if (cost[at] + p1 < cost[j]) cost[j] = cost[at] + p1, step[j] = j - at;
            }
            // One piece of 20-531 covers any longer run; the list is at
            // most 510 long, so nothing before it could do better.
            if (j >= 20 && p2 < cost[j]) cost[j] = p2, step[j] = j;
        }
        if (cost[r] >= kInf) return prev;  // this T code cannot say it
        int at = lp.npieces;
        for (int j = r; j > 0; j -= step[j]) {
            int k = step[j];
            if (k == 1) lp.add({0, 0, 0});
            else if (k <= 18) lp.add({1, 4, uint16_t(k - 3)});
            else lp.add({2, 9, uint16_t(k - 20)});
        }
        std::reverse(lp.pieces + at, lp.pieces + lp.npieces);
    }
    finish_plan(lp);
    return lp;
}

// The C lengths as T symbols: the usual run coding first, then re-cut while
// that makes the T table and the list together smaller.
LengthPlan plan_lengths(const uint8_t* clen, int n) {
    LengthPlan best;
    c_length_runs(clen, [&](int s, int v, int vb) {
        best.add({uint8_t(s), uint8_t(vb), uint16_t(v)});
    });
    finish_plan(best);
    if (best.t_single >= 0) return best;
    for (int round = 0; round < 3; round++) {
        LengthPlan next = recut(clen, n, best);
        if (next.bits >= best.bits || next.t_single >= 0) break;
        best = std::move(next);
    }
    return best;
}

// Token count and the three tables of a block.
void write_tables(BitWriter& bw, size_t nt, const Codes& k) {
    bw.put(unsigned(nt), 16);
    if (k.c_single >= 0) {
        bw.put(0, 5);
        bw.put(0, 5);
        bw.put(0, 9);
        bw.put(unsigned(k.c_single), 9);
    } else {
        int n = NC;
        while (n > 0 && k.clen[n - 1] == 0) n--;
        LengthPlan lp = plan_lengths(k.clen, n);
        if (lp.t_single >= 0) {
            bw.put(0, 5);
            bw.put(unsigned(lp.t_single), 5);
        } else {
            write_pt(bw, lp.tlen, NT, 5, 3);
        }
        bw.put(unsigned(n), 9);
        for (int i = 0; i < lp.npieces; i++) {
            const RunPiece& r = lp.pieces[i];
            bw.put(lp.tcode[r.sym], lp.tlen[r.sym]);
            if (r.bits) bw.put(r.val, r.bits);
        }
    }
    if (k.p_single >= 0) {
        bw.put(0, 4);
        bw.put(unsigned(k.p_single), 4);
    } else {
        write_pt(bw, k.plen, NP, 4, -1);
    }
}

// What a block with these symbol counts costs, without its tokens at hand.
uint64_t block_bits(const uint32_t* cf, const uint32_t* pf, size_t nt) {
    Codes k;
    make_codes(cf, pf, k, false);
    BitWriter count;
    write_tables(count, nt, k);
    uint64_t bits = count.bits;
    for (int s = 0; s < NC; s++) bits += uint64_t(cf[s]) * k.clen[s];
    for (int p = 0; p < NP; p++) bits += uint64_t(pf[p]) * (k.plen[p] + unsigned(p > 1 ? p - 1 : 0));
    return bits;
}

// Some readers look a whole table step ahead at every symbol: as many
// bits as the table's longest code, ten at most. At the end of a stream
// those bits may not be there. Returns how many bits beyond the end of
// this block, taken as the last, such a reader would want (0: none).
constexpr int kLookAhead = 10;

int tail_need(const Token* t, size_t nt, const Codes& k) {
    auto longest = [](const uint8_t* len, int n, int single) {
        int m = 0;
        for (int i = 0; single < 0 && i < n; i++) m = std::max(m, int(len[i]));
        return std::min(m, kLookAhead);
    };
    int pc = longest(k.clen, NC, k.c_single), pp = longest(k.plen, NP, k.p_single);
    int need = 0;
    long after = 0;  // bits from the current token on
    for (size_t i = nt; i-- > 0 && after < kLookAhead;) {
        long pbits = 0;
        if (t[i].sym >= 256) {
            int p = pos_slot(t[i].off);
            pbits = k.plen[p] + (p > 1 ? p - 1 : 0);
            need = std::max(need, int(pp - (pbits + after)));
        }
        after += k.clen[t[i].sym] + pbits;
        need = std::max(need, int(pc - after));
    }
    return need;
}

// Writes one block; returns tail_need of it.
int write_block(BitWriter& bw, const Token* t, size_t nt) {
    uint32_t cf[NC] = {0}, pf[NP] = {0};
    for (size_t i = 0; i < nt; i++) {
        cf[t[i].sym]++;
        if (t[i].sym >= 256) pf[pos_slot(t[i].off)]++;
    }
    Codes k;
    make_codes(cf, pf, k);
    write_tables(bw, nt, k);
    for (size_t i = 0; i < nt; i++) {
        unsigned s = t[i].sym;
        bw.put(k.ccode[s], k.clen[s]);
        if (s >= 256) {
            int p = pos_slot(t[i].off);
            bw.put(k.pcode[p], k.plen[p]);
            if (p > 1) bw.put(t[i].off & ((1u << (p - 1)) - 1), p - 1);
        }
    }
    return tail_need(t, nt, k);
}

// How far a and b agree from `len` on, up to `limit`: eight bytes a step.
size_t match_length(const uint8_t* a, const uint8_t* b, size_t len, size_t limit) {
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            uint64_t diff = x ^ y;
            // The first differing byte: lowest in memory order.
            int byte = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_ctzll(diff) / 8
                                                                 : __builtin_clzll(diff) / 8;
            return len + size_t(byte);
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

struct Cand {
    uint16_t len, dist;
};

// Binary trees over the window, one per 3-byte hash, as an LZ77 match
// finder keeps them: each insertion walks from the root, reporting ever
// longer matches, and re-links the tree around the new position.
class MatchFinder {
public:
    // Positions are kept from `origin` on, so that they fit 32 bits.
    MatchFinder(const uint8_t* d, size_t n, size_t origin, int depth)
        : d_(d + origin), n_(n - origin), origin_(origin), depth_(depth),
          head_(size_t(1) << kHashBits, -1), son_(2 * kRing, -1) {}

    int find(size_t at, std::vector<Cand>& out) {
        int depth = depth_;
        size_t i = at - origin_;
        if (i + kMinMatch > n_) return 0;
        int added = 0;
        size_t limit = std::min<size_t>(kMaxMatch, n_ - i);
        uint32_t h = hash(i);
        long cur = head_[h];
        head_[h] = int32_t(i);
        int32_t* ptr0 = &son_[2 * (i & (kRing - 1)) + 1];
        int32_t* ptr1 = &son_[2 * (i & (kRing - 1))];
        size_t len0 = 0, len1 = 0, best = kMinMatch - 1;
        const uint8_t* s = d_ + i;
        for (;; depth--) {
            if (cur < 0 || i - size_t(cur) > size_t(kWindow) || depth == 0) {
                *ptr0 = *ptr1 = -1;
                break;
            }
            int32_t* pair = &son_[2 * (size_t(cur) & (kRing - 1))];
            const uint8_t* c = d_ + cur;
            size_t len = std::min(len0, len1);
            len = match_length(c, s, len, limit);
            if (len > best) {
                // Trust nothing the tree implies: measure the match itself.
                size_t real = match_length(c, s, 0, len);
                if (real > best) {
                    out.push_back({uint16_t(real), uint16_t(i - size_t(cur))});
                    added++;
                    best = real;
                }
            }
            if (len == limit) {
                *ptr1 = pair[0];
                *ptr0 = pair[1];
                break;
            }
            if (c[len] < s[len]) {
                *ptr1 = int32_t(cur);
                ptr1 = &pair[1];
                cur = *ptr1;
                len1 = len;
            } else {
                *ptr0 = int32_t(cur);
                ptr0 = &pair[0];
                cur = *ptr0;
                len0 = len;
            }
        }
        return added;
    }

private:
    static constexpr size_t kRing = 2 * kWindow;
    uint32_t hash(size_t i) const {
        uint32_t v = uint32_t(d_[i]) << 16 | uint32_t(d_[i + 1]) << 8 | d_[i + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    const uint8_t* d_;
    size_t n_, origin_;
    int depth_;
    std::vector<int32_t> head_, son_;
};

struct Costs {
    uint32_t lit[256];
    uint32_t len[kMaxMatch + 1];
    uint32_t slot[NP];  // P code plus the raw bits
};

void costs_from_stats(const uint32_t* cf, const uint32_t* pf, Costs& c) {
    uint8_t cl[NC], pl[NP];
    int cu = huffman_lengths(cf, NC, cl, kMaxBits);
    int pu = huffman_lengths(pf, NP, pl, kMaxBits);
    // Unseen symbols get a price a little above the longest code in use.
    int cmax = 1, pmax = 1;
    for (int i = 0; i < NC; i++) cmax = std::max(cmax, int(cl[i]));
    for (int i = 0; i < NP; i++) pmax = std::max(pmax, int(pl[i]));
    auto cprice = [&](int s) { return cf[s] ? (cu <= 1 ? 1u : cl[s]) : unsigned(cmax + 1); };
    for (int s = 0; s < 256; s++) c.lit[s] = cprice(s);
    for (int l = kMinMatch; l <= kMaxMatch; l++) c.len[l] = cprice(256 + l - kMinMatch);
    for (int p = 0; p < NP; p++) {
        unsigned code = pf[p] ? (pu <= 1 ? 0u : pl[p]) : unsigned(pmax + 1);
        c.slot[p] = code + unsigned(p > 1 ? p - 1 : 0);
    }
}

using Blocks = std::vector<std::vector<Token>>;

// Matches are gathered a region at a time; a region is one block, or is
// cut into parts of at least kMinBlock bytes where that is cheaper. With an
// 8 KiB window a region depends only on the 8 KiB before it, so regions are
// independent: each starts its own match finder there, and threads may take
// any region.
constexpr size_t kRegion = size_t(kLh5Region);

class RegionEncoder {
public:
    RegionEncoder(const uint8_t* d, size_t n, Lh5Effort effort) : d_(d), n_(n), effort_(effort) {}

    Blocks encode(size_t s, size_t e) {
        size_t from = s > size_t(kWindow) ? s - kWindow : 0;
        MatchFinder mf(d_, n_, from, effort_.depth);
        std::vector<Cand> warm;
        for (size_t i = from; i < s; i++) {
            warm.clear();
            mf.find(i, warm);
        }
        Blocks out;
        if (effort_.rounds == 0) {
            lazy(mf, s, e, out);
            return out;
        }
        gather(mf, s, e);
        Parse whole = parse(s, e);
        emit(out, s, e, whole, 0);
        return out;
    }

private:
    struct Parse {
        std::vector<Token> toks;
        uint64_t bits = UINT64_MAX;
    };

    // Takes [a, b) as one block, or as two when the parts cost less. A block
    // counts its tokens in 16 bits, so one with more is cut however deep
    // the cutting has gone: the cheapest cut may peel off only a little.
    void emit(Blocks& out, size_t a, size_t b, Parse& p, int level) {
        bool too_many = p.toks.size() > 65535;
        if (b - a >= 2 * kMinBlock && (level < effort_.splits || too_many)) {
            size_t m = best_cut(a, b, p);
            Parse l = parse_from(a, m, p, a), r = parse_from(m, b, p, a);
            if (too_many || l.bits + r.bits < p.bits) {
                emit(out, a, m, l, level + 1);
                emit(out, m, b, r, level + 1);
                return;
            }
        }
        out.push_back(std::move(p.toks));
    }

    // Where to try cutting [a, b): the token boundary, among kCuts evenly
    // spaced ones, at which the existing parse priced as two blocks is
    // cheapest. Pricing is dear, so every kCoarse-th cut is priced first,
    // then those around the cheapest. Only that cut is parsed again.
    size_t best_cut(size_t a, size_t b, const Parse& p) {
        uint32_t all_c[NC] = {0}, all_p[NP] = {0};
        for (const Token& t : p.toks) {
            all_c[t.sym]++;
            if (t.sym >= 256) all_p[pos_slot(t.off)]++;
        }
        // The token boundary at or after each of the evenly spaced cuts.
        size_t at_tok[kCuts], at_pos[kCuts];
        size_t k = 0, pos = a;
        for (size_t q = 1; q < kCuts; q++) {
            size_t m = a + (b - a) * q / kCuts;
            for (; pos < m && k < p.toks.size(); k++) {
                const Token& t = p.toks[k];
                pos += t.sym < 256 ? 1 : size_t(t.sym - 256 + kMinMatch);
            }
            at_tok[q] = k;
            at_pos[q] = pos;
        }
        auto usable = [&](size_t q) {
            size_t m = a + (b - a) * q / kCuts;
            return q >= 1 && q < kCuts && m - a >= kMinBlock && b - m >= kMinBlock;
        };
        auto price = [&](size_t q) {
            uint32_t lc[NC] = {0}, lp[NP] = {0}, rc[NC], rp[NP];
            for (size_t i = 0; i < at_tok[q]; i++) {
                const Token& t = p.toks[i];
                lc[t.sym]++;
                if (t.sym >= 256) lp[pos_slot(t.off)]++;
            }
            for (int i = 0; i < NC; i++) rc[i] = all_c[i] - lc[i];
            for (int i = 0; i < NP; i++) rp[i] = all_p[i] - lp[i];
            return block_bits(lc, lp, at_tok[q]) + block_bits(rc, rp, p.toks.size() - at_tok[q]);
        };
        // Every kCoarse-th cut first, then the cuts around the cheapest.
        size_t best_q = 0;
        uint64_t best_bits = UINT64_MAX;
        auto consider = [&](size_t q) {
            if (!usable(q)) return;
            uint64_t bits = price(q);
            if (bits < best_bits || (bits == best_bits && q < best_q)) best_bits = bits, best_q = q;
        };
        for (size_t q = kCoarse; q < kCuts; q += kCoarse) consider(q);
        if (best_q == 0)
            for (size_t q = 1; q < kCuts; q++) consider(q);
        size_t centre = best_q;
        for (size_t d = 1; d < kCoarse && centre; d++) {
            if (centre > d) consider(centre - d);
            consider(centre + d);
        }
        return best_q ? at_pos[best_q] : a + (b - a) / 2;
    }

    void gather(MatchFinder& mf, size_t s, size_t e) {
        base_ = s;
        cands_.clear();
        first_.assign(e - s + 1, 0);
        for (size_t i = s; i < e; i++) {
            size_t at = cands_.size();
            first_[i - s] = uint32_t(at);
            mf.find(i, cands_);
            // A match followed by a longer one of the same position slot
            // is never needed: the longer one gives each of its lengths at
            // the same price and with the same symbols.
            size_t keep = at;
            for (size_t j = at; j < cands_.size(); j++)
                if (j + 1 == cands_.size() ||
                    pos_slot(cands_[j].dist - 1u) != pos_slot(cands_[j + 1].dist - 1u))
                    cands_[keep++] = cands_[j];
            cands_.resize(keep);
        }
        first_[e - s] = uint32_t(cands_.size());
    }

    // Every length of a match is a step to its own position, so the steps
    // of one match are independent: they are priced four at a time.
    static void relax(uint32_t* price, uint32_t* from, const uint32_t* len_cost, size_t lo,
                      size_t hi, uint32_t dc, uint32_t tok) {
        // Prices stay below 2^31, so a signed compare does.
        typedef int32_t V __attribute__((vector_size(16)));
        size_t l = lo;
        V t = V{0, 1, 2, 3} + int32_t(tok + uint32_t(l));
        for (; l + 4 <= hi + 1; l += 4, t += 4) {
            V p, lc, f;
            std::memcpy(&p, price + l, sizeof p);
            std::memcpy(&lc, len_cost + l, sizeof lc);
            std::memcpy(&f, from + l, sizeof f);
            V q = lc + int32_t(dc);
            V better = q < p;
            p = (q & better) | (p & ~better);
            f = (t & better) | (f & ~better);
            std::memcpy(price + l, &p, sizeof p);
            std::memcpy(from + l, &f, sizeof f);
        }
        for (; l <= hi; l++) {
            uint32_t q = dc + len_cost[l];
            if (q < price[l]) {
                price[l] = q;
                from[l] = tok + uint32_t(l);
            }
        }
    }

    std::vector<Token> shortest_path(size_t s, size_t e, const Costs& c) {
        size_t n = e - s;
        price_.assign(n + 1, uint32_t(INT32_MAX));
        from_.assign(n + 1, 0);
        price_[0] = 0;
        uint32_t* price = price_.data();
        uint32_t* from = from_.data();
        const uint32_t* first = first_.data() + (s - base_);
        size_t skip_to = 0;
        for (size_t k = 0; k < n; k++) {
            // Inside a long match the parse simply follows it: runs and
            // long repeats would otherwise cost time for nothing.
            if (k < skip_to) continue;
            if (first[k + 1] > first[k]) {
                size_t longest = std::min<size_t>(cands_[first[k + 1] - 1].len, n - k);
                if (longest >= kNiceLength) skip_to = k + longest;
            }
            uint32_t base = price[k];
            uint8_t lit = d_[s + k];
            if (base + c.lit[lit] < price[k + 1]) {
                price[k + 1] = base + c.lit[lit];
                from[k + 1] = lit;
            }
            size_t lo = kMinMatch;
            for (uint32_t j = first[k]; j < first[k + 1]; j++) {
                const Cand& m = cands_[j];
                size_t hi = std::min<size_t>(m.len, n - k);
                uint32_t dc = base + c.slot[pos_slot(m.dist - 1u)];
                // Tokens packed as sym | off << 16; sym is 256 + length - 3.
                uint32_t tok = (uint32_t(m.dist - 1) << 16) + 256 - kMinMatch;
                // Beyond `every` a shorter cut of a long match hardly ever
                // pays, and trying every one makes long runs slow.
                size_t top = std::min(hi, size_t(effort_.every));
                if (lo <= top) relax(price + k, from + k, c.len, lo, top, dc, tok);
                if (hi > top && hi >= lo) relax(price + k, from + k, c.len, hi, hi, dc, tok);
                lo = std::max(lo, size_t(m.len) + 1);
            }
        }
        std::vector<Token> toks;
        for (size_t k = n; k > 0;) {
            Token t{uint16_t(from_[k]), uint16_t(from_[k] >> 16)};
            toks.push_back(t);
            k -= t.sym < 256 ? 1 : size_t(t.sym - 256 + kMinMatch);
        }
        std::reverse(toks.begin(), toks.end());
        return toks;
    }

    // Prices as if the block were all literals; matches look dear at first.
    void literal_costs(size_t s, size_t e, Costs& c) {
        uint32_t cf[NC] = {0}, pf[NP] = {0};
        for (size_t k = s; k < e; k++) cf[d_[k]]++;
        costs_from_stats(cf, pf, c);
    }

    // A half starts from its share of the parse of the whole (which starts
    // at wa): those tokens are its first candidate, their counts its first
    // prices.
    Parse parse_from(size_t s, size_t e, const Parse& whole, size_t wa) {
        uint32_t cf[NC] = {0}, pf[NP] = {0};
        std::vector<Token> sub;
        size_t pos = wa;
        for (const Token& t : whole.toks) {
            size_t len = t.sym < 256 ? 1 : size_t(t.sym - 256 + kMinMatch);
            bool in = pos >= s && pos < e;
            pos += len;
            if (!in) continue;
            sub.push_back(t);
            cf[t.sym]++;
            if (t.sym >= 256) pf[pos_slot(t.off)]++;
        }
        Costs c;
        Parse best;
        best.bits = block_bits(cf, pf, sub.size());
        best.toks = std::move(sub);
        costs_from_stats(cf, pf, c);
        rounds(s, e, c, best, kHalfRounds);
        return best;
    }

    // The lightest effort: at each byte the longest match, unless the next
    // byte starts a longer one (a lazy parse, as the old packers made), found
    // as the trees are walked: no candidates are kept. One block a region,
    // cut where a block would count more than 65535 tokens.
    void lazy(MatchFinder& mf, size_t s, size_t e, Blocks& out) {
        std::vector<Cand> here, next;
        auto longest = [&](std::vector<Cand>& c, size_t i) -> size_t {
            c.clear();
            if (i >= e || !mf.find(i, c)) return 0;
            return std::min<size_t>(c.back().len, e - i);
        };
        std::vector<Token> toks;
        size_t len = longest(here, s);
        for (size_t k = s; k < e;) {
            size_t after = longest(next, k + 1);
            if (len >= size_t(kMinMatch) && after <= len) {
                toks.push_back({uint16_t(256 + len - kMinMatch), uint16_t(here.back().dist - 1)});
                for (size_t i = k + 2; i < k + len; i++) {
                    next.clear();
                    mf.find(i, next);
                }
                k += len;
                len = longest(here, k);
            } else {
                toks.push_back({d_[k], 0});
                k++;
                std::swap(here, next);
                len = after;
            }
            if (toks.size() == 65535) out.push_back(std::move(toks)), toks.clear();
        }
        if (!toks.empty() || out.empty()) out.push_back(std::move(toks));
    }

    Parse parse(size_t s, size_t e) {
        Parse best;
        // One start, from the literal prices, given more rounds: that
        // settles as low as two starts did, for fewer rounds in all.
        Costs c;
        literal_costs(s, e, c);
        rounds(s, e, c, best, effort_.rounds);
        return best;
    }

    void rounds(size_t s, size_t e, Costs& c, Parse& best, int count) {
        uint64_t last = UINT64_MAX;
        for (int round = 0; round < count; round++) {
            std::vector<Token> toks = shortest_path(s, e, c);
            uint32_t cf[NC] = {0}, pf[NP] = {0};
            for (const Token& t : toks) {
                cf[t.sym]++;
                if (t.sym >= 256) pf[pos_slot(t.off)]++;
            }
            uint64_t bits = block_bits(cf, pf, toks.size());
            if (bits < best.bits) {
                best.bits = bits;
                best.toks = toks;
            }
            if (bits == last) break;  // settled: the next round repeats it
            last = bits;
            costs_from_stats(cf, pf, c);
        }
    }

    static constexpr size_t kMinBlock = 512;
    static constexpr size_t kCuts = 128;
    static constexpr size_t kCoarse = 8;
    static constexpr int kHalfRounds = 1;
    static constexpr size_t kNiceLength = kMaxMatch;
    const uint8_t* d_;
    size_t n_;
    Lh5Effort effort_;
    size_t base_ = 0;  // where the gathered candidates start
    std::vector<Cand> cands_;
    std::vector<uint32_t> first_;
    std::vector<uint32_t> price_;
    std::vector<uint32_t> from_;
};

}  // namespace

Lh5Effort lh5_effort_for(unsigned processors) {
    if (processors >= 4) return kLh5Most;
    return processors >= 3 ? kLh5Middle : kLh5Less;
}

uint64_t lh5_regions(uint64_t n) { return (n + kLh5Region - 1) / kLh5Region; }

Lh5Span lh5_span(uint64_t n, uint64_t r) {
    uint64_t s = r * kLh5Region, e = std::min(n, s + kLh5Region);
    return {s > uint64_t(kWindow) ? s - kWindow : 0, std::min(n, e + kMaxMatch)};
}

Lh5Bits encode_lh5_region(const uint8_t* span, uint64_t n, uint64_t r, Lh5Effort effort) {
    Lh5Span sp = lh5_span(n, r);
    uint64_t s = r * kLh5Region, e = std::min(n, s + kLh5Region);
    RegionEncoder enc(span, size_t(sp.to - sp.from), effort);
    Blocks blocks = enc.encode(size_t(s - sp.from), size_t(e - sp.from));
    Lh5Bits out;
    BitWriter bw;
    bw.out = &out.bytes;
    int need = 0;
    for (const std::vector<Token>& b : blocks) need = write_block(bw, b.data(), b.size());
    bw.flush();
    out.bits = bw.bits;
    if (e < n || need <= 0) return out;
    // The stream ends here: keep as well a form that ends with the last
    // token alone in a block of one-symbol tables, which are read without
    // looking ahead; the joiner takes it when the padding falls short.
    out.need = unsigned(need);
    BitWriter sw;
    sw.out = &out.safe;
    for (size_t i = 0; i + 1 < blocks.size(); i++) write_block(sw, blocks[i].data(), blocks[i].size());
    const std::vector<Token>& last = blocks.back();
    write_block(sw, last.data(), last.size() - 1);
    write_block(sw, &last.back(), 1);
    sw.flush();
    out.safe_bits = sw.bits;
    return out;
}

void Lh5Joiner::add(const Lh5Bits& b) {
    unsigned pad = unsigned(8 - (n_ + b.bits) % 8) % 8;
    if (b.need > pad) {
        append(b.safe, b.safe_bits);
        return;
    }
    append(b.bytes, b.bits);
}

void Lh5Joiner::append(const std::vector<uint8_t>& bytes, uint64_t bits) {
    size_t whole = size_t(bits / 8);
    unsigned rest = unsigned(bits % 8);
    if (n_ == 0) {
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + long(whole));
    } else {
        for (size_t i = 0; i < whole; i++) {
            out_.push_back(uint8_t(cur_ | bytes[i] >> n_));
            cur_ = uint8_t(bytes[i] << (8 - n_));
        }
    }
    if (rest == 0) return;
    uint8_t x = uint8_t(bytes[whole] & (0xFF00u >> rest));
    if (n_ + rest >= 8) {
        out_.push_back(uint8_t(cur_ | x >> n_));
        cur_ = uint8_t(x << (8 - n_));
        n_ = n_ + rest - 8;
    } else {
        cur_ = uint8_t(cur_ | x >> n_);
        n_ += rest;
    }
}

void Lh5Joiner::finish() {
    if (n_) out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
}

struct Lh5Job::State {
    const uint8_t* p;
    size_t n;
    Lh5Effort effort;
    std::vector<Lh5Bits> done;
};

Lh5Job::Lh5Job(const uint8_t* p, size_t n, Lh5Effort effort) : s_(new State{p, n, effort, {}}) {
    s_->done.resize(size_t(lh5_regions(n)));
}
Lh5Job::~Lh5Job() = default;
Lh5Job::Lh5Job(Lh5Job&&) noexcept = default;
Lh5Job& Lh5Job::operator=(Lh5Job&&) noexcept = default;

size_t Lh5Job::regions() const { return s_->done.size(); }

void Lh5Job::run(size_t r) {
    Lh5Span sp = lh5_span(s_->n, r);
    s_->done[r] = encode_lh5_region(s_->p + sp.from, s_->n, r, s_->effort);
}

std::vector<uint8_t> Lh5Job::finish() {
    Lh5Joiner j;
    for (const Lh5Bits& b : s_->done) j.add(b);
    j.finish();
    s_->done.clear();
    return std::move(j.bytes());
}

std::vector<uint8_t> encode_lh5(const uint8_t* p, size_t n, unsigned threads, Lh5Effort effort) {
    if (n == 0) return {};
    Lh5Job job(p, n, effort);
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t r; (r = next++) < job.regions();) job.run(r);
    };
    size_t helpers = std::min<size_t>(threads ? threads : 1, job.regions()) - 1;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; t++) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return job.finish();
}

}  // namespace lzh
