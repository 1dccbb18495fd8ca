#include "codecs/zipenc/reblock.h"

#include "codecs/deflate/format.h"

extern "C" {
#include <zopfli/katajainen.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <queue>

namespace zipenc {

namespace {

constexpr int kNumLitLen = 286;
constexpr int kNumDist = 30;

using deflate::kCodeLengthExtra;
using deflate::kCodeLengthOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

struct Tables {
    uint8_t lenSym[259];
    uint8_t distLo[256];   // distances 1..256
    uint8_t distHi[256];   // (distance - 1) >> 7 for the rest
    Tables() {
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
    int DistSym(unsigned d) const { return d <= 256 ? distLo[d - 1] : distHi[(d - 1) >> 7]; }
};
const Tables& T() {
    static const Tables t;
    return t;
}

// --- decoding ---------------------------------------------------------------

struct BitReader {
    const uint8_t* p;
    size_t n, pos = 0;
    uint64_t acc = 0;
    unsigned fill = 0;
    bool overrun = false;
    void Refill() {
        while (fill <= 56) {
            uint64_t b = 0;
            if (pos < n) b = p[pos];
            else if (pos >= n + 8) overrun = true;
            pos++;
            acc |= b << fill;
            fill += 8;
        }
    }
    unsigned Get(unsigned k) {  // k <= 32
        if (fill < k) Refill();
        unsigned v = unsigned(acc & ((uint64_t{1} << k) - 1));
        acc >>= k;
        fill -= k;
        return v;
    }
    void AlignByte() {
        unsigned d = fill % 8;
        acc >>= d;
        fill -= d;
    }
};

// Canonical prefix codes: a table for codes of up to 10 bits, and a walk
// length by length for the longer ones.
class Decoder {
public:
    bool Build(const uint8_t* len, int n) {
        uint16_t count[16] = {0};
        for (int i = 0; i < n; i++) count[len[i]]++;
        count[0] = 0;
        int left = 1;
        for (int l = 1; l < 16; l++) {
            left = (left << 1) - count[l];
            if (left < 0) return false;  // over-subscribed
        }
        uint16_t offs[16];
        offs[1] = 0;
        for (int l = 1; l < 15; l++) offs[l + 1] = uint16_t(offs[l] + count[l]);
        for (int i = 0; i < n; i++)
            if (len[i]) sym_[offs[len[i]]++] = uint16_t(i);
        std::memcpy(count_, count, sizeof count_);
        // Fast table: for each 10-bit pattern (LSB-first), the symbol and length
        // when the code is at most 10 bits.
        std::fill(fast_, fast_ + (1 << kFast), 0);
        int first = 0, index = 0;
        for (int l = 1; l <= kFast; l++) {
            for (int k = 0; k < count_[l]; k++) {
                int c = first + k;  // canonical code, MSB-first, l bits
                int rev = 0;
                for (int b = 0; b < l; b++) rev |= ((c >> b) & 1) << (l - 1 - b);
                for (int fill = rev; fill < (1 << kFast); fill += 1 << l)
                    fast_[fill] = uint16_t(sym_[index + k] << 4 | l);
            }
            index += count_[l];
            first = (first + count_[l]) << 1;
        }
        return true;
    }
    int Decode(BitReader& b) const {
        if (b.fill < 15) b.Refill();
        uint16_t e = fast_[b.acc & ((1u << kFast) - 1)];
        if (e) {
            b.acc >>= (e & 15);
            b.fill -= (e & 15);
            return e >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int l = 1; l < 16; l++) {
            code |= int(b.Get(1));
            int c = count_[l];
            if (code - c < first) return sym_[index + (code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr int kFast = 10;
    uint16_t count_[16];
    uint16_t sym_[320];
    uint16_t fast_[1 << kFast];
};

}  // namespace

bool DecodeTokens(const uint8_t* stream, size_t n, size_t size, std::vector<Token>& out) {
    out.clear();
    BitReader b{stream, n};
    size_t produced = 0;
    static const struct Fixed {
        Decoder lit, dist;
        Fixed() {
            uint8_t l[288], d[30];
            for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            std::fill(d, d + 30, 5);
            lit.Build(l, 288);
            dist.Build(d, 30);
        }
    } fixed;
    Decoder lit, dist;
    for (bool final = false; !final;) {
        final = b.Get(1);
        unsigned type = b.Get(2);
        if (type == 0) {
            b.AlignByte();
            unsigned len = b.Get(16), nlen = b.Get(16);
            if ((len ^ 0xFFFF) != nlen || produced + len > size) return false;
            for (unsigned i = 0; i < len; i++) out.push_back({uint16_t(b.Get(8)), 0});
            produced += len;
            continue;
        }
        const Decoder *L = &fixed.lit, *D = &fixed.dist;
        if (type == 2) {
            unsigned hlit = b.Get(5) + 257, hdist = b.Get(5) + 1, hclen = b.Get(4) + 4;
            if (hlit > 286 || hdist > 30) return false;
            uint8_t cl[19] = {0};
            for (unsigned i = 0; i < hclen; i++) cl[kCodeLengthOrder[i]] = uint8_t(b.Get(3));
            Decoder ch;
            if (!ch.Build(cl, 19)) return false;
            uint8_t lens[320] = {0};
            if (!deflate::ReadCodeLengths([&] { return ch.Decode(b); }, [&](unsigned k) { return b.Get(k); },
                                          hlit + hdist, lens))
                return false;
            if (!lit.Build(lens, int(hlit)) || !dist.Build(lens + hlit, int(hdist))) return false;
            L = &lit;
            D = &dist;
        } else if (type != 1) {
            return false;
        }
        for (;;) {
            int s = L->Decode(b);
            if (s < 0 || b.overrun) return false;
            if (s < 256) {
                if (++produced > size) return false;
                out.push_back({uint16_t(s), 0});
                continue;
            }
            if (s == 256) break;
            s -= 257;
            if (s >= 29) return false;
            unsigned len = kLengthBase[s] + b.Get(kLengthExtra[s]);
            int ds = D->Decode(b);
            if (ds < 0 || ds >= 30) return false;
            unsigned d = kDistBase[ds] + b.Get(kDistExtra[ds]);
            if (d > produced || produced + len > size) return false;
            out.push_back({uint16_t(len), uint16_t(d)});
            produced += len;
        }
        if (b.overrun) return false;
    }
    return produced == size;
}

namespace {

// --- costs ------------------------------------------------------------------

struct Hist {
    std::array<uint32_t, kNumLitLen> ll{};
    std::array<uint32_t, kNumDist> d{};
    uint64_t extra = 0;  // extra bits of lengths and distances
    void Add(const Hist& o) {
        for (int i = 0; i < kNumLitLen; i++) ll[i] += o.ll[i];
        for (int i = 0; i < kNumDist; i++) d[i] += o.d[i];
        extra += o.extra;
    }
};

void Sub(Hist& h, const Hist& o) {
    for (int i = 0; i < kNumLitLen; i++) h.ll[i] -= o.ll[i];
    for (int i = 0; i < kNumDist; i++) h.d[i] -= o.d[i];
    h.extra -= o.extra;
}

void Count(const Token* t, size_t n, Hist& h) {
    const Tables& tb = T();
    for (size_t i = 0; i < n; i++) {
        if (!t[i].dist) {
            h.ll[t[i].litlen]++;
            continue;
        }
        int ls = tb.lenSym[t[i].litlen], ds = tb.DistSym(t[i].dist);
        h.ll[257 + ls]++;
        h.d[ds]++;
        h.extra += kLengthExtra[ls] + kDistExtra[ds];
    }
}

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

// Optimal code lengths within `maxbits` for the counts as given; unused
// symbols get 0, a lone used symbol gets 1.
void Lengths(const uint32_t* freq, int n, int maxbits, uint8_t* len) {
    uint64_t order[kNumLitLen];  // frequency << 16 | symbol, so that sorting is stable
    int m = 0;
    for (int i = 0; i < n; i++) {
        len[i] = 0;
        if (freq[i]) order[m++] = uint64_t(freq[i]) << 16 | uint64_t(i);
    }
    if (m == 0) return;
    if (m == 1) {
        len[order[0] & 0xFFFF] = 1;
        return;
    }
    std::sort(order, order + m);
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

struct Codes {
    uint8_t ll[kNumLitLen];
    uint8_t d[kNumDist];
    int hlit, hdist;
};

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

struct ClenItem {
    uint8_t sym, extra;
};

// At most one item per code length.
struct ClenItems {
    ClenItem item[kNumLitLen + kNumDist];
    int n = 0;
    void push_back(ClenItem it) { item[n++] = it; }
    const ClenItem* begin() const { return item; }
    const ClenItem* end() const { return item + n; }
};

// Run-length codes for the code lengths, with 16, 17 and 18 each allowed or not.
void RunLengths(const Codes& c, int flags, ClenItems& items) {
    items.n = 0;
    uint8_t seq[kNumLitLen + kNumDist];
    int n = 0;
    for (int i = 0; i < c.hlit; i++) seq[n++] = c.ll[i];
    for (int i = 0; i < c.hdist; i++) seq[n++] = c.d[i];
    bool use16 = flags & 1, use17 = flags & 2, use18 = flags & 4;
    for (int i = 0; i < n;) {
        uint8_t v = seq[i];
        int run = 1;
        while (i + run < n && seq[i + run] == v) run++;
        i += run;
        if (v == 0) {
            while (use18 && run >= 11) {
                int k = std::min(run, 138);
                items.push_back({18, uint8_t(k - 11)});
                run -= k;
            }
            while (use17 && run >= 3) {
                int k = std::min(run, 10);
                items.push_back({17, uint8_t(k - 3)});
                run -= k;
            }
        } else {
            items.push_back({v, 0});
            run--;
            while (use16 && run >= 3) {
                int k = std::min(run, 6);
                items.push_back({16, uint8_t(k - 3)});
                run -= k;
            }
        }
        while (run-- > 0) items.push_back({v, 0});
    }
}

struct Header {
    ClenItems items;
    uint8_t clen[19];
    int hclen;
    uint64_t bits;
};


void MakeHeader(const Codes& c, int flags, Header& h) {
    RunLengths(c, flags, h.items);
    uint32_t f[19] = {0};
    for (const ClenItem& it : h.items) f[it.sym]++;
    Lengths(f, 19, 7, h.clen);
    // zlib refuses an incomplete code-length code: a lone symbol gets a partner.
    if (std::count_if(h.clen, h.clen + 19, [](uint8_t l) { return l != 0; }) == 1) h.clen[h.clen[0] ? 1 : 0] = 1;
    h.hclen = 19;
    while (h.hclen > 4 && !h.clen[kCodeLengthOrder[h.hclen - 1]]) h.hclen--;
    h.bits = 14 + 3 * uint64_t(h.hclen);
    for (int s = 0; s < 19; s++) h.bits += uint64_t(f[s]) * (h.clen[s] + kCodeLengthExtra[s]);
}

uint64_t DataBits(const Hist& h, const Codes& c) {
    uint64_t bits = h.extra + c.ll[256];
    for (int i = 0; i < kNumLitLen; i++) bits += uint64_t(h.ll[i]) * c.ll[i];
    for (int i = 0; i < kNumDist; i++) bits += uint64_t(h.d[i]) * c.d[i];
    return bits;
}

// Bits of a dynamic block for these counts; the header as the cheapest of
// the run-length choices when `best` is set, else with all of them on.
// Counts smoothed so that neighbouring symbols of similar frequency share one
// count: their code lengths then come out equal, in runs that the header's
// run-length codes carry cheaply. Runs of zeros and long runs of equal counts
// are left alone.
void Smooth(uint32_t* f, int n) {
    while (n > 0 && !f[n - 1]) n--;
    std::vector<bool> keep(size_t(n), false);
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && f[j] == f[i]) j++;
        if ((f[i] == 0 && j - i >= 5) || (f[i] != 0 && j - i >= 7))
            for (int k = i; k < j; k++) keep[size_t(k)] = true;
        i = j;
    }
    int start = 0;
    uint64_t sum = 0;
    for (int i = 0; i <= n; i++) {
        int len = i - start;
        bool end = i == n || keep[size_t(i)] ||
                   (len > 0 && std::abs(int64_t(f[i]) * len - int64_t(sum)) >= 4 * int64_t(len));
        if (end) {
            if (len >= 4 || (len >= 3 && sum == 0)) {
                uint32_t avg = uint32_t((sum + uint64_t(len) / 2) / uint64_t(len));
                for (int k = start; k < i; k++) f[k] = f[k] ? std::max<uint32_t>(avg, 1) : (avg ? avg : 0);
            }
            start = i;
            sum = 0;
            if (i < n && keep[size_t(i)]) {
                start = i + 1;
                continue;
            }
        }
        if (i < n) sum += f[i];
    }
}

// The cheapest header of the run-length choices for these lengths.
// A choice about a run-length code that no run could use changes nothing,
// so only the choices with all of those codes on are tried.
void BestHeader(const Codes& c, Header& hd) {
    int unused = 7;  // 1: 16, 2: 17, 4: 18, as RunLengths takes them
    auto runs = [&](const uint8_t* len, int n) {
        for (int i = 0; i < n;) {
            int run = 1;
            while (i + run < n && len[i + run] == len[i]) run++;
            if (len[i] && run >= 4) unused &= ~1;
            if (!len[i] && run >= 3) unused &= ~2;
            if (!len[i] && run >= 11) unused &= ~4;
            i += run;
        }
    };
    // Runs may go on from the last literal/length code into the distance codes.
    uint8_t seq[kNumLitLen + kNumDist];
    std::copy(c.ll, c.ll + c.hlit, seq);
    std::copy(c.d, c.d + c.hdist, seq + c.hlit);
    runs(seq, c.hlit + c.hdist);
    Header trial;
    MakeHeader(c, 7, hd);
    for (int flags = 0; flags < 7; flags++) {
        if ((flags & unused) != unused) continue;
        MakeHeader(c, flags, trial);
        if (trial.bits < hd.bits) hd = trial;
    }
}

// Bits of a dynamic block for these counts; with `best` set, also tried with
// smoothed counts and every run-length choice, else one quick estimate.
uint64_t DynamicBits(const Hist& h, bool best, Codes* codes = nullptr, Header* header = nullptr) {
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

// --- block boundaries ---------------------------------------------------------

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

// Bits of a dynamic block for these counts, from their entropy and a header
// priced by the symbols it must give lengths to: a fortieth of the time of
// building the codes, and close enough to compare cuts of the same commands.
double EstimateBits(const Hist& h) {
    uint64_t n = 1;
    double s = 0;
    int used = 1;
    for (int i = 0; i < kNumLitLen; i++)
        if (uint32_t f = h.ll[i]) {
            n += f;
            s += FLog(f);
            used++;
        }
    double bits = FLog(uint32_t(std::min<uint64_t>(n, UINT32_MAX))) - s;
    n = 0;
    s = 0;
    for (int i = 0; i < kNumDist; i++)
        if (uint32_t f = h.d[i]) {
            n += f;
            s += FLog(f);
            used++;
        }
    if (n) bits += FLog(uint32_t(n)) - s;
    // A header costs about 60 bits and 4.5 a code length, measured on text and binaries.
    return bits + double(h.extra) + 60 + 4.5 * used;
}
inline int64_t QuickBits(const Hist& h) { return int64_t(EstimateBits(h)); }

// Moves each boundary between two blocks, in halving steps below the run
// length it was found at, while that makes the pair cheaper.
void Refine(const std::vector<Token>& tokens, std::vector<size_t>& points, size_t run) {
    for (size_t k = 1; k + 1 < points.size(); k++) {
        size_t a = points[k - 1], p = points[k], e = points[k + 1];
        Hist left, right;
        Count(tokens.data() + a, p - a, left);
        Count(tokens.data() + p, e - p, right);
        int64_t best = QuickBits(left) + QuickBits(right);
        for (size_t step = run / 2; step >= 8; step /= 2) {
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

// Bottom-up: the stream in short runs of commands, then the neighbours whose
// merging saves most are merged, until no merge saves anything.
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

// The stream in short runs of commands, merged, then each cut moved finer.
// Commands that are mostly literals start from at most this many runs: each
// run holds its counts (1.3 KB), such a piece would otherwise start from
// 2,000 of them, and its cuts matter little.
constexpr size_t kMostRuns = 1024;

std::vector<size_t> SplitPoints(const std::vector<Token>& tokens, size_t run) {
    size_t n = tokens.size(), bytes = 0;
    for (const Token& t : tokens) bytes += t.dist ? t.litlen : 1;
    if (n > bytes / 2) run = std::max(run, (n + kMostRuns - 1) / kMostRuns);
    size_t runs = (n + run - 1) / run;
    if (runs <= 1) return {0, n};
    std::vector<size_t> cuts;
    for (size_t i = 0; i < runs; i++) cuts.push_back(i * run);
    cuts.push_back(n);
    std::vector<size_t> points = Merge(tokens, cuts);
    Refine(tokens, points, run);
    return points;
}

// --- writing ----------------------------------------------------------------

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t v, unsigned n) {
        acc_ |= uint64_t(v) << fill_;
        fill_ += n;
        while (fill_ >= 8) {
            out_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void AlignByte() {
        if (fill_) Put(0, 8 - fill_);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

// Canonical codes, bit-reversed for LSB-first writing.
void CodesFor(const uint8_t* len, int n, uint16_t* code) {
    uint16_t count[16] = {0}, next[16] = {0};
    for (int i = 0; i < n; i++) count[len[i]]++;
    count[0] = 0;
    for (int l = 1, c = 0; l < 16; l++) {
        c = (c + count[l - 1]) << 1;
        next[l] = uint16_t(c);
    }
    for (int i = 0; i < n; i++) {
        if (!len[i]) continue;
        unsigned c = next[len[i]]++, r = 0;
        for (int b = 0; b < len[i]; b++) r |= ((c >> b) & 1) << (len[i] - 1 - b);
        code[i] = uint16_t(r);
    }
}

void WriteTokens(BitWriter& w, const Token* t, size_t n, const uint8_t* llLen, const uint16_t* llCode,
                 const uint8_t* dLen, const uint16_t* dCode) {
    const Tables& tb = T();
    for (size_t i = 0; i < n; i++) {
        if (!t[i].dist) {
            w.Put(llCode[t[i].litlen], llLen[t[i].litlen]);
            continue;
        }
        int ls = tb.lenSym[t[i].litlen], ds = tb.DistSym(t[i].dist);
        w.Put(llCode[257 + ls], llLen[257 + ls]);
        w.Put(t[i].litlen - kLengthBase[ls], kLengthExtra[ls]);
        w.Put(dCode[ds], dLen[ds]);
        w.Put(t[i].dist - kDistBase[ds], kDistExtra[ds]);
    }
    w.Put(llCode[256], llLen[256]);
}

// A block's counts and its best dynamic code.
struct Cost {
    Hist h;
    Codes c;
    Header hd;
    uint64_t bits = 0;
};

void WriteBlock(BitWriter& w, const Token* t, size_t n, const Cost& cost, const uint8_t* data, size_t from,
                size_t to, bool final) {
    const Hist& h = cost.h;
    const Codes& c = cost.c;
    const Header& hd = cost.hd;
    uint64_t dyn = cost.bits;
    uint64_t fix = FixedBits(h);
    // Stored: at most 65535 bytes a block, 5 header bytes each, plus padding.
    size_t bytes = to - from;
    uint64_t stored = (bytes + 5 * std::max<size_t>(1, (bytes + 65534) / 65535)) * 8 + 7;
    if (stored < dyn && stored < fix) {
        for (size_t at = from; at < to || at == from;) {
            size_t k = std::min<size_t>(65535, to - at);
            bool last = final && at + k == to;
            w.Put(last, 1);
            w.Put(0, 2);
            w.AlignByte();
            w.Put(uint32_t(k), 16);
            w.Put(uint32_t(k ^ 0xFFFF), 16);
            for (size_t i = 0; i < k; i++) w.Put(data[at + i], 8);
            at += k;
            if (k == 0) break;
        }
        return;
    }
    w.Put(final, 1);
    if (fix <= dyn) {
        static const struct FixedCodes {
            uint8_t ll[288], d[30];
            uint16_t llc[288], dc[30];
            FixedCodes() {
                for (int i = 0; i < 288; i++) ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                std::fill(d, d + 30, 5);
                CodesFor(ll, 288, llc);
                CodesFor(d, 30, dc);
            }
        } f;
        w.Put(1, 2);
        WriteTokens(w, t, n, f.ll, f.llc, f.d, f.dc);
        return;
    }
    w.Put(2, 2);
    w.Put(uint32_t(c.hlit - 257), 5);
    w.Put(uint32_t(c.hdist - 1), 5);
    w.Put(uint32_t(hd.hclen - 4), 4);
    for (int i = 0; i < hd.hclen; i++) w.Put(hd.clen[kCodeLengthOrder[i]], 3);
    uint16_t clc[19];
    CodesFor(hd.clen, 19, clc);
    for (const ClenItem& it : hd.items) {
        w.Put(clc[it.sym], hd.clen[it.sym]);
        if (kCodeLengthExtra[it.sym]) w.Put(it.extra, kCodeLengthExtra[it.sym]);
    }
    uint16_t llc[kNumLitLen], dc[kNumDist];
    CodesFor(c.ll, kNumLitLen, llc);
    CodesFor(c.d, kNumDist, dc);
    WriteTokens(w, t, n, c.ll, llc, c.d, dc);
}

// The cheapest commands for data[from, to) under the code lengths `c`, by a
// shortest path over the bytes. The matches offered at a byte are those at
// the distance of the command that covers it in `t`, as long as the data
// agrees: the same distance is valid there, and its lengths are then chosen
// for what they cost in this block rather than in the first pass's.
constexpr size_t kNear = 16;

void Reparse(const uint8_t* data, size_t from, size_t to, const Token* t, size_t n, const Codes& c,
             std::vector<Token>& out) {
    const Tables& tb = T();
    size_t len = to - from;
    const uint8_t* d = data + from;
    auto span = [](const Token& k) -> size_t { return k.dist ? k.litlen : 1; };
    auto bitsOf = [](uint8_t l) -> uint32_t { return l ? l : 16; };
    uint32_t lenCost[259];
    for (int l = 3; l <= 258; l++) {
        int ls = tb.lenSym[l];
        lenCost[l] = bitsOf(c.ll[257 + ls]) + kLengthExtra[ls];
    }
    // The cheapest cost of the bytes up to p is needed only until p is passed,
    // and nothing reaches further than the longest match: a ring of costs, and
    // for each byte only the length of the step that reaches it (1 a literal),
    // since a match's distance is that of the command covering its start.
    constexpr size_t kRing = 512;
    uint32_t cost[kRing];
    std::fill(cost, cost + kRing, UINT32_MAX);
    cost[0] = 0;
    std::vector<uint16_t> step(len + 1, 1);
    size_t ti = 0, tStart = 0;
    for (size_t p = 0; p < len; p++) {
        uint32_t here = cost[p % kRing];
        cost[p % kRing] = UINT32_MAX;
        uint32_t lit = here + bitsOf(c.ll[d[p]]);
        if (lit < cost[(p + 1) % kRing]) {
            cost[(p + 1) % kRing] = lit;
            step[p + 1] = 1;
        }
        while (ti < n && tStart + span(t[ti]) <= p) tStart += span(t[ti++]);
        // Matches start only near where the first pass started one: deep
        // inside a long match the choices cost time in the square of its
        // length and hardly ever pay.
        unsigned dd = ti < n && p - tStart < kNear ? t[ti].dist : 0;
        if (!dd) continue;
        size_t most = std::min<size_t>(258, len - p), m = 0;
        const uint8_t* src = d + p - dd;
        while (m < most && d[p + m] == src[m]) m++;
        if (m < 3) continue;
        int ds = tb.DistSym(dd);
        uint32_t base = here + bitsOf(c.d[ds]) + kDistExtra[ds];
        for (size_t l = 3; l <= m; l++) {
            uint32_t v = base + lenCost[l];
            if (v < cost[(p + l) % kRing]) {
                cost[(p + l) % kRing] = v;
                step[p + l] = uint16_t(l);
            }
        }
    }
    // Back from the end, with a cursor that walks the commands backwards.
    out.clear();
    size_t bi = n, bStart = len;
    for (size_t p = len; p > 0;) {
        size_t l = step[p], at = p - l;
        if (l == 1) {
            out.push_back({d[at], 0});
        } else {
            while (bStart > at) bStart -= span(t[--bi]);
            out.push_back({uint16_t(l), t[bi].dist});
        }
        p = at;
    }
    std::reverse(out.begin(), out.end());
}

}  // namespace

void EncodeTokens(const uint8_t* data, const std::vector<Token>& tokens, size_t run, bool reparse,
                  std::vector<uint8_t>& out) {
    std::vector<size_t> points = SplitPoints(tokens, run);
    out.clear();
    BitWriter w(out);
    size_t pos = 0;
    for (size_t k = 0; k + 1 < points.size(); k++) {
        size_t a = points[k], e = points[k + 1], from = pos;
        for (size_t i = a; i < e; i++) pos += tokens[i].dist ? tokens[i].litlen : 1;
        const Token* t = tokens.data() + a;
        size_t n = e - a;
        Cost cost;
        Count(t, n, cost.h);
        cost.bits = DynamicBits(cost.h, true, &cost.c, &cost.hd);
        std::vector<Token> again;
        if (reparse && n) {
            // Chosen again with the block's own code lengths, kept when that
            // saves. A second round gains a twentieth as much: not worth it.
            Cost trial;
            Reparse(data, from, pos, t, n, cost.c, again);
            Count(again.data(), again.size(), trial.h);
            trial.bits = DynamicBits(trial.h, true, &trial.c, &trial.hd);
            if (std::min(trial.bits, FixedBits(trial.h)) < std::min(cost.bits, FixedBits(cost.h))) {
                cost = trial;
                t = again.data();
                n = again.size();
            }
        }
        WriteBlock(w, t, n, cost, data, from, pos, k + 2 == points.size());
    }
    if (points.size() < 2) {
        Cost none;
        none.bits = DynamicBits(none.h, true, &none.c, &none.hd);
        WriteBlock(w, nullptr, 0, none, data, 0, 0, true);
    }
    w.AlignByte();
}

bool Reblock(const uint8_t* data, size_t size, std::vector<uint8_t>& stream, size_t run, bool reparse) {
    std::vector<Token> tokens;
    if (!DecodeTokens(stream.data(), stream.size(), size, tokens)) return false;
    std::vector<uint8_t> out;
    out.reserve(stream.size());
    EncodeTokens(data, tokens, run, reparse, out);
    if (out.size() < stream.size()) stream.swap(out);
    return true;
}

}  // namespace zipenc
