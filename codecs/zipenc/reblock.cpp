#include "codecs/zipenc/reblock.h"

#include "codecs/deflate/format.h"
#include "codecs/zipenc/block_split.h"
#include "codecs/zipenc/block_write.h"

#include <algorithm>
#include <cstring>

namespace zipenc {

using deflate::kCodeLengthOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

namespace {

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
