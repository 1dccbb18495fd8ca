#include "codecs/zipenc/block_cost.h"

#include "codecs/deflate/format.h"

extern "C" {
#include <zopfli/katajainen.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace zipenc {

using deflate::kCodeLengthExtra;
using deflate::kCodeLengthOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

Tables::Tables() {
    for (int s = 0; s < 29; s++)
        for (int l = kLengthBase[s]; l < kLengthBase[s] + (1 << kLengthExtra[s]) && l <= 258; l++)
            lenSym[l] = uint8_t(s);
    lenSym[258] = 28;
    for (int s = 0; s < 30; s++)
        for (int d = int(kDistBase[s]); d < int(kDistBase[s]) + (1 << kDistExtra[s]); d++) {
            if (d <= 256) distLo[d - 1] = uint8_t(s);
            else distHi[(d - 1) >> 7] = uint8_t(s);
        }
}

const Tables& T() {
    static const Tables t;
    return t;
}

void Hist::Add(const Hist& o) {
    for (int i = 0; i < kNumLitLen; i++) ll[i] += o.ll[i];
    for (int i = 0; i < kNumDist; i++) d[i] += o.d[i];
    extra += o.extra;
    bytes += o.bytes;
}

void Sub(Hist& h, const Hist& o) {
    for (int i = 0; i < kNumLitLen; i++) h.ll[i] -= o.ll[i];
    for (int i = 0; i < kNumDist; i++) h.d[i] -= o.d[i];
    h.extra -= o.extra;
    h.bytes -= o.bytes;
}

void Count(const Token* t, size_t n, Hist& h) {
    // Without a branch on literal or match, which follow each other as the
    // data will: a literal's distance is counted in a slot past the real
    // ones, and every table is read in bounds whatever the command.
    static const struct Symbols {
        uint16_t ll[259];  // of a match length, as a literal/length symbol
        uint8_t lenExtra[259];
        uint8_t dist[512];  // by (distance - 1), as the parse's DistAt
        uint8_t distExtra[kNumDist + 1];
        Symbols() {
            const Tables& tb = T();
            for (int l = 0; l < 259; l++) {
                ll[l] = uint16_t(l < 3 ? 0 : 257 + tb.lenSym[l]);
                lenExtra[l] = uint8_t(l < 3 ? 0 : kLengthExtra[tb.lenSym[l]]);
            }
            std::copy(tb.distLo, tb.distLo + 256, dist);
            std::copy(tb.distHi, tb.distHi + 256, dist + 256);
            std::copy(kDistExtra, kDistExtra + kNumDist, distExtra);
            distExtra[kNumDist] = 0;
        }
    } sym;
    uint32_t d[kNumDist + 1];
    std::copy(h.d.begin(), h.d.end(), d);
    d[kNumDist] = 0;  // the literals' slot: counted, never read, but not left undefined
    uint64_t extra = 0, bytes = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned l = t[i].litlen, d1 = (t[i].dist - 1u) & 0x7FFF;
        bool match = t[i].dist != 0;
        unsigned ds = match ? sym.dist[d1 < 256 ? d1 : 256 + (d1 >> 7)] : kNumDist;
        h.ll[match ? sym.ll[l] : l]++;
        d[ds]++;
        extra += match ? sym.lenExtra[l] + sym.distExtra[ds] : 0;
        bytes += match ? l : 1;
    }
    std::copy(d, d + kNumDist, h.d.begin());
    h.extra += extra;
    h.bytes += bytes;
}

namespace {

// Huffman code lengths of n >= 2 frequencies sorted ascending, in place:
// a[i] becomes the length of the i-th (Moffat and Katajainen's in-place
// method: no tree, no allocation).
void InPlaceLengths(uint32_t* a, int n) {
    int root = 0, leaf = 2;
    a[0] += a[1];
    for (int next = 1; next < n - 1; next++) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = uint32_t(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = uint32_t(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
    int avail = 1, used = 0, depth = 0, next = n - 1;
    root = n - 2;
    while (avail > 0) {
        while (root >= 0 && int(a[root]) == depth) {
            used++;
            root--;
        }
        while (avail > used) {
            a[next--] = uint32_t(depth);
            avail--;
        }
        avail = 2 * used;
        depth++;
        used = 0;
    }
}

}  // namespace

// Optimal code lengths within `maxbits` for the counts as given; unused
// symbols get 0, a lone used symbol gets 1.
void Lengths(const uint32_t* freq, int n, int maxbits, uint8_t* len) {
    uint64_t order[kNumLitLen];  // frequency << 16 | symbol, so that sorting is stable
    int m = 0;
    uint32_t most = 0;
    // Which symbols are used is written over without a branch.
    for (int i = 0; i < n; i++) {
        len[i] = 0;
        order[m] = uint64_t(freq[i]) << 16 | uint64_t(i);
        m += freq[i] != 0;
        most = std::max(most, freq[i]);
    }
    if (m == 0) return;
    if (m == 1) {
        len[order[0] & 0xFFFF] = 1;
        return;
    }
    if (m > 32 && most < 65536) {
        // Counts of a block's symbols: two stable passes by a byte each,
        // from the symbols in order, sort them as the keys would.
        uint64_t other[kNumLitLen];
        uint64_t* from = order;
        uint64_t* to = other;
        // Counts under 256 are sorted by the first pass alone.
        for (int shift = 16; shift <= (most < 256 ? 16 : 24); shift += 8) {
            int at[257] = {};
            for (int i = 0; i < m; i++) at[(from[i] >> shift & 255) + 1]++;
            for (int b = 0; b < 256; b++) at[b + 1] += at[b];
            for (int i = 0; i < m; i++) to[at[from[i] >> shift & 255]++] = from[i];
            std::swap(from, to);
        }
        if (from != order) std::copy(from, from + m, order);
    } else {
        std::sort(order, order + m);
    }
    uint32_t a[kNumLitLen];
    for (int i = 0; i < m; i++) a[i] = uint32_t(order[i] >> 16);
    InPlaceLengths(a, m);
    if (int(a[0]) <= maxbits) {  // the rarest symbol has the longest code
        for (int i = 0; i < m; i++) len[order[i] & 0xFFFF] = uint8_t(a[i]);
        return;
    }
    // Too long: the optimal length-limited code (package-merge).
    size_t f[kNumLitLen];
    unsigned l[kNumLitLen];
    for (int i = 0; i < n; i++) f[i] = freq[i];
    ZopfliLengthLimitedCodeLengths(f, n, maxbits, l);
    for (int i = 0; i < n; i++) len[i] = uint8_t(l[i]);
}

namespace {

// Every decoder takes a code with at least two distance codes, and some old
// ones want that for literal/length codes too; unused symbols get length 1.
void LengthsFor(const Hist& h, Codes& c) {
    uint32_t ll[kNumLitLen];
    std::copy(h.ll.begin(), h.ll.end(), ll);
    ll[256] = 1;  // end of block
    Lengths(ll, kNumLitLen, 15, c.ll);
    Lengths(h.d.data(), kNumDist, 15, c.d);
    int used = 0;
    for (int i = 0; i < kNumDist; i++) used += c.d[i] != 0;
    if (used < 2) {
        for (int i = 0; i < kNumDist && used < 2; i++)
            if (!c.d[i]) {
                c.d[i] = 1;
                used++;
            }
    }
    used = 0;
    for (int i = 0; i < kNumLitLen; i++) used += c.ll[i] != 0;
    if (used < 2) c.ll[c.ll[0] ? 1 : 0] = 1;
    c.hlit = kNumLitLen;
    while (c.hlit > 257 && !c.ll[c.hlit - 1]) c.hlit--;
    c.hdist = kNumDist;
    while (c.hdist > 1 && !c.d[c.hdist - 1]) c.hdist--;
}

// The code lengths in the order the header gives them: runs may go on from
// the last literal/length code into the distance codes.
int Sequence(const Codes& c, uint8_t* seq) {
    std::copy(c.ll, c.ll + c.hlit, seq);
    std::copy(c.d, c.d + c.hdist, seq + c.hlit);
    return c.hlit + c.hdist;
}

// Run-length codes for the code lengths, with 16, 17 and 18 each allowed or
// not: their counts into f, and the codes themselves into items if given.
void RunLengths(const uint8_t* seq, int n, int flags, uint32_t* f, ClenItems* items) {
    std::fill(f, f + 19, 0);
    if (items) items->n = 0;
    auto put = [&](uint8_t sym, int extra) {
        f[sym]++;
        if (items) items->push_back({sym, uint8_t(extra)});
    };
    bool use16 = flags & 1, use17 = flags & 2, use18 = flags & 4;
    for (int i = 0; i < n;) {
        uint8_t v = seq[i];
        int run = 1;
        while (i + run < n && seq[i + run] == v) run++;
        i += run;
        if (v == 0) {
            while (use18 && run >= 11) {
                int k = std::min(run, 138);
                put(18, k - 11);
                run -= k;
            }
            while (use17 && run >= 3) {
                int k = std::min(run, 10);
                put(17, k - 3);
                run -= k;
            }
        } else {
            put(v, 0);
            run--;
            while (use16 && run >= 3) {
                int k = std::min(run, 6);
                put(16, k - 3);
                run -= k;
            }
        }
        while (run-- > 0) put(v, 0);
    }
}

// The code-length code for these counts, and the header's bits.
uint64_t ClenCode(const uint32_t* f, uint8_t* clen, int& hclen) {
    Lengths(f, 19, 7, clen);
    // zlib refuses an incomplete code-length code: a lone symbol gets a partner.
    if (std::count_if(clen, clen + 19, [](uint8_t l) { return l != 0; }) == 1) clen[clen[0] ? 1 : 0] = 1;
    hclen = 19;
    while (hclen > 4 && !clen[kCodeLengthOrder[hclen - 1]]) hclen--;
    uint64_t bits = 14 + 3 * uint64_t(hclen);
    for (int s = 0; s < 19; s++) bits += uint64_t(f[s]) * (clen[s] + kCodeLengthExtra[s]);
    return bits;
}

void MakeHeader(const Codes& c, int flags, Header& h) {
    uint8_t seq[kNumLitLen + kNumDist];
    int n = Sequence(c, seq);
    uint32_t f[19];
    RunLengths(seq, n, flags, f, &h.items);
    h.bits = ClenCode(f, h.clen, h.hclen);
}

uint64_t DataBits(const Hist& h, const Codes& c) {
    uint64_t bits = h.extra + c.ll[256];
    for (int i = 0; i < kNumLitLen; i++) bits += uint64_t(h.ll[i]) * c.ll[i];
    for (int i = 0; i < kNumDist; i++) bits += uint64_t(h.d[i]) * c.d[i];
    return bits;
}

// Counts smoothed so that neighbouring symbols of similar frequency share one
// count: their code lengths then come out equal, in runs that the header's
// run-length codes carry cheaply. Runs of zeros and long runs of equal counts
// are left alone.
void Smooth(uint32_t* f, int n) {
    while (n > 0 && !f[n - 1]) n--;
    bool keep[kNumLitLen] = {};
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && f[j] == f[i]) j++;
        if ((f[i] == 0 && j - i >= 5) || (f[i] != 0 && j - i >= 7))
            for (int k = i; k < j; k++) keep[k] = true;
        i = j;
    }
    int start = 0;
    uint64_t sum = 0;
    for (int i = 0; i <= n; i++) {
        int len = i - start;
        bool end = i == n || keep[i] ||
                   (len > 0 && std::abs(int64_t(f[i]) * len - int64_t(sum)) >= 4 * int64_t(len));
        if (end) {
            if (len >= 4 || (len >= 3 && sum == 0)) {
                uint32_t avg = uint32_t((sum + uint64_t(len) / 2) / uint64_t(len));
                for (int k = start; k < i; k++) f[k] = f[k] ? std::max<uint32_t>(avg, 1) : (avg ? avg : 0);
            }
            start = i;
            sum = 0;
            if (i < n && keep[i]) {
                start = i + 1;
                continue;
            }
        }
        if (i < n) sum += f[i];
    }
}

// The cheapest header of the run-length choices for these lengths. Each
// choice is priced by its counts alone, from the runs found once; only the
// cheapest is written out. A choice about a run-length code that no run
// could use changes nothing, so only the choices with all of those codes on
// are tried.
void BestHeader(const Codes& c, Header& hd) {
    int unused = 7;  // 1: 16, 2: 17, 4: 18, as RunLengths takes them
    uint8_t seq[kNumLitLen + kNumDist];
    int n = Sequence(c, seq);
    struct Run {
        uint8_t v;
        uint16_t n;
    } runs[kNumLitLen + kNumDist];
    int nruns = 0;
    for (int i = 0; i < n;) {
        int run = 1;
        while (i + run < n && seq[i + run] == seq[i]) run++;
        if (seq[i] && run >= 4) unused &= ~1;
        if (!seq[i] && run >= 3) unused &= ~2;
        if (!seq[i] && run >= 11) unused &= ~4;
        runs[nruns++] = {seq[i], uint16_t(run)};
        i += run;
    }
    // The counts of the runs of other lengths with 16 off and on, and of the
    // runs of zeros with 17 and 18 off or on: a choice's counts are the sum
    // of its two parts, counted once for all the choices.
    uint32_t other[2][19] = {}, zeros[4][19] = {};
    for (int k = 0; k < nruns; k++) {
        int v = runs[k].v, n = runs[k].n;
        if (v) {
            other[0][v] += uint32_t(n);
            int run = n - 1;
            other[1][v]++;
            while (run >= 3) {
                other[1][16]++;
                run -= std::min(run, 6);
            }
            other[1][v] += uint32_t(run);
            continue;
        }
        for (int z = 0; z < 4; z++) {
            bool use17 = z & 1, use18 = z & 2;
            int run = n;
            while (use18 && run >= 11) {
                zeros[z][18]++;
                run -= std::min(run, 138);
            }
            while (use17 && run >= 3) {
                zeros[z][17]++;
                run -= std::min(run, 10);
            }
            zeros[z][0] += uint32_t(run);
        }
    }
    uint32_t f[19];
    uint8_t clen[19];
    int hclen, best = 7;
    uint64_t least = UINT64_MAX;
    for (int flags = 7; flags >= 0; flags--) {
        if (flags != 7 && (flags & unused) != unused) continue;
        const uint32_t* a = other[flags & 1];
        const uint32_t* b = zeros[flags >> 1];
        for (int i = 0; i < 19; i++) f[i] = a[i] + b[i];
        uint64_t bits = ClenCode(f, clen, hclen);
        if (bits < least) {
            least = bits;
            best = flags;
        }
    }
    RunLengths(seq, n, best, f, &hd.items);
    hd.bits = ClenCode(f, hd.clen, hd.hclen);
}

}  // namespace

// Bits of a dynamic block for these counts; with `best` set, also tried with
// smoothed counts and every run-length choice, else one quick estimate.
uint64_t DynamicBits(const Hist& h, bool best, Codes* codes, Header* header) {
    Codes c;
    LengthsFor(h, c);
    Header hd;
    if (!best) {
        MakeHeader(c, 7, hd);
        return 3 + hd.bits + DataBits(h, c);
    }
    BestHeader(c, hd);
    uint64_t bits = 3 + hd.bits + DataBits(h, c);
    Hist smooth = h;
    Smooth(smooth.ll.data(), kNumLitLen);
    Smooth(smooth.d.data(), kNumDist);
    Codes c2;
    LengthsFor(smooth, c2);
    Header hd2;
    BestHeader(c2, hd2);
    uint64_t bits2 = 3 + hd2.bits + DataBits(h, c2);
    if (bits2 < bits) {
        bits = bits2;
        c = c2;
        hd = hd2;
    }
    if (codes) *codes = c;
    if (header) *header = hd;
    return bits;
}

uint64_t FixedBits(const Hist& h) {
    uint64_t bits = 3 + 7 + h.extra;
    for (int i = 0; i < kNumLitLen; i++) bits += uint64_t(h.ll[i]) * (i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    for (int i = 0; i < kNumDist; i++) bits += uint64_t(h.d[i]) * 5;
    return bits;
}
namespace {

// f * log2(f), tabled for the counts most blocks have.
constexpr uint32_t kLogTable = 1 << 14;
const float* FLogTable() {
    static const std::vector<float> t = [] {
        std::vector<float> v(kLogTable);
        for (uint32_t f = 1; f < kLogTable; f++) v[f] = float(double(f) * std::log2(double(f)));
        return v;
    }();
    return t.data();
}
inline double FLog(uint32_t f) {
    return f < kLogTable ? double(FLogTable()[f]) : double(f) * std::log2(double(f));
}

// The sum of FLog over the counts, in four sums that do not wait on each
// other (one sum waited on each add). A tabled term is 0 or a float of at
// least 2, so a multiple of 2^-22, and a block's terms stay below 2^26 in
// all: every sum of them is exact in a double, whatever the order. A count
// past the table breaks that, and the terms are then added in order. `n`
// gets the counts' total and `used` those that are not 0.
template <size_t kN>
double SumFLog(const std::array<uint32_t, kN>& f, uint64_t& n, int& used) {
    const float* flog = FLogTable();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint32_t any = 0;
    uint64_t total = 0;
    int nonzero = 0;
    size_t i = 0;
    for (; i + 4 <= kN; i += 4) {
        uint32_t a = f[i], b = f[i + 1], c = f[i + 2], d = f[i + 3];
        any |= a | b | c | d;
        total += uint64_t(a) + b + c + d;
        nonzero += (a != 0) + (b != 0) + (c != 0) + (d != 0);
        s0 += double(flog[a & (kLogTable - 1)]);
        s1 += double(flog[b & (kLogTable - 1)]);
        s2 += double(flog[c & (kLogTable - 1)]);
        s3 += double(flog[d & (kLogTable - 1)]);
    }
    for (; i < kN; i++) {
        any |= f[i];
        total += f[i];
        nonzero += f[i] != 0;
        s0 += double(flog[f[i] & (kLogTable - 1)]);
    }
    n += total;
    used += nonzero;
    if (any < kLogTable) return (s0 + s1) + (s2 + s3);
    double s = 0;
    for (uint32_t c : f) s += FLog(c);
    return s;
}

uint64_t SumOf(const uint32_t* f, int from, int to) {
    uint64_t s = 0;
    for (int i = from; i < to; i++) s += f[i];
    return s;
}

}  // namespace

// A dynamic block's bits estimated from the entropy of its counts and a
// header priced by the symbols it gives lengths to, with the fixed codes'
// bits in the same sweep: a fortieth of the time of building the codes,
// and close enough to compare cuts of the same commands.
int64_t QuickBits(const Hist& h) {
    const uint32_t* ll = h.ll.data();
    uint64_t n = 1, fixed = 3 + 7 + h.extra + 8 * SumOf(ll, 0, 144) + 9 * SumOf(ll, 144, 256) +
                            7 * SumOf(ll, 256, 280) + 8 * SumOf(ll, 280, kNumLitLen);
    int used = 1;
    double s = SumFLog(h.ll, n, used);
    double bits = FLog(uint32_t(std::min<uint64_t>(n, UINT32_MAX))) - s;
    n = 0;
    s = SumFLog(h.d, n, used);
    if (n) bits += FLog(uint32_t(n)) - s;
    fixed += 5 * n;
    // Fitted to the blocks of text and binaries as written: a header costs
    // about 80 bits and 3.25 a code length, and whole-bit codes lose 0.3% on
    // the entropy. A flat 4.5 a length overpriced the header of a small
    // block, whose cut then went unmade.
    int64_t dynamic = int64_t(bits * 1.003 + double(h.extra) + 80 + 3.25 * used);
    int64_t stored = int64_t(h.bytes + 5 * (h.bytes / 65535 + 1)) * 8;
    return std::min({dynamic, int64_t(fixed), stored});
}

}  // namespace zipenc
