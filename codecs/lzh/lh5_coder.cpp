// The -lh5- Huffman coder: code lengths, the three tables of a block (the C
// lengths run-coded through the T code, cut afresh while that is smaller),
// and the block's tokens.
#include <algorithm>
#include <cstring>

#include "codecs/lzh/lh5_internal.h"

namespace lzh {
namespace lh5 {

int huffman_lengths(const uint32_t* freq, int n, uint8_t* len, int limit) {
    std::memset(len, 0, size_t(n));
    // Leaves sorted by frequency, ties by symbol: one key each.
    uint64_t key[NC];
    int used = 0;
    uint32_t most = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) key[used++] = uint64_t(freq[i]) << 16 | unsigned(i), most |= freq[i];
    if (used <= 1) return used;
    if (used <= 32) {
        std::sort(key, key + used);
    } else {
        // Byte by byte from the lowest, each pass stable: the keys start in
        // symbol order, so ties stay by symbol. Prices are wanted often.
        uint64_t tmp[NC];
        uint64_t* from = key;
        uint64_t* to = tmp;
        for (int shift = 16; most; shift += 8, most >>= 8) {
            int at[257] = {0};
            for (int i = 0; i < used; i++) at[((from[i] >> shift) & 0xff) + 1]++;
            for (int b = 1; b < 257; b++) at[b] += at[b - 1];
            for (int i = 0; i < used; i++) to[at[(from[i] >> shift) & 0xff]++] = from[i];
            std::swap(from, to);
        }
        if (from != key) std::memcpy(key, from, sizeof(uint64_t) * size_t(used));
    }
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

namespace {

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

}  // namespace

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

}  // namespace lh5
}  // namespace lzh
