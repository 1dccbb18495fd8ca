#include "codecs/zipenc/reblock.h"

#include "codecs/deflate/format.h"
#include "codecs/zip/decoders.h"
#include "codecs/zipenc/block_split.h"
#include "codecs/zipenc/block_write.h"

#include <algorithm>

namespace zipenc {

using deflate::kDistExtra;
using deflate::kLengthExtra;

namespace {

// The commands as they are decoded; the bytes themselves are not kept.
class Commands : public zip::CommandSink, public codec::Output {
public:
    explicit Commands(std::vector<Token>& out) : out_(out) {}
    void Literal(uint8_t byte) override { out_.push_back({byte, 0}); }
    void Copy(unsigned length, unsigned distance) override {
        out_.push_back({uint16_t(length), uint16_t(distance)});
    }
    bool Write(const void*, size_t) override { return true; }

private:
    std::vector<Token>& out_;
};

}  // namespace

bool DecodeTokens(const uint8_t* stream, size_t n, size_t size, std::vector<Token>& out) {
    out.clear();
    codec::MemoryInput in(stream, n);
    Commands commands(out);
    return zip::Inflate(in, 0, n, size, commands, commands) == zip::Result::kOk;
}

namespace {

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
