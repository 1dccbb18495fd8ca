// Where one -lh5- block ends and the next begins: a block is cut in two, and
// the parts parsed again, while two tables cost less than one.
#include <cstring>

#include "codecs/lzh/lh5_internal.h"

namespace lzh {
namespace lh5 {
namespace {

constexpr size_t kMinBlock = 512;
constexpr size_t kCuts = 128;
constexpr size_t kCoarse = 8;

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
    // The cuts are priced in rising order, so the left part's counts grow
    // from one to the next instead of being counted afresh.
    uint32_t lc[NC], lp[NP], rc[NC], rp[NP];
    size_t counted = 0;
    auto restart = [&]() {
        std::memset(lc, 0, sizeof lc);
        std::memset(lp, 0, sizeof lp);
        counted = 0;
    };
    auto price = [&](size_t q) {
        for (; counted < at_tok[q]; counted++) {
            const Token& t = p.toks[counted];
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
    restart();
    for (size_t q = kCoarse; q < kCuts; q += kCoarse) consider(q);
    if (best_q == 0)
        for (size_t q = 1; q < kCuts; q++) consider(q);
    size_t centre = best_q;
    if (centre) {
        restart();
        for (size_t q = centre > kCoarse ? centre - kCoarse + 1 : 1; q < centre + kCoarse; q++)
            if (q != centre) consider(q);
    }
    return best_q ? at_pos[best_q] : a + (b - a) / 2;
}

// Takes [a, b) as one block, or as two when the parts cost less. A block
// counts its tokens in 16 bits, so one with more is cut however deep
// the cutting has gone: the cheapest cut may peel off only a little.
void emit(Parser& parser, const Lh5Effort& effort, Blocks& out, size_t a, size_t b, Parse& p,
          int level) {
    bool too_many = p.toks.size() > 65535;
    if (b - a >= 2 * kMinBlock && (level < effort.splits || too_many)) {
        size_t m = best_cut(a, b, p);
        Parse l = parser.parse_from(a, m, p, a), r = parser.parse_from(m, b, p, a);
        if (too_many || l.bits + r.bits < p.bits) {
            emit(parser, effort, out, a, m, l, level + 1);
            emit(parser, effort, out, m, b, r, level + 1);
            return;
        }
    }
    out.push_back(std::move(p.toks));
}

}  // namespace

void split_blocks(Parser& parser, const Lh5Effort& effort, size_t a, size_t b, Parse& p,
                  Blocks& out) {
    emit(parser, effort, out, a, b, p, 0);
}

}  // namespace lh5
}  // namespace lzh
