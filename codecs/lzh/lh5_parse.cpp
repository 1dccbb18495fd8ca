// The -lh5- parser. Matches come from binary trees over the 8 KiB window;
// a block is parsed by shortest path over bit costs, where the costs come
// from the Huffman code lengths of the previous parse of the same block. A
// few rounds settle the parse; the cheapest round is kept. The lightest
// effort parses lazily instead.
#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/lzh/lh5_internal.h"

namespace lzh {
namespace lh5 {
namespace {

constexpr int kHashBits = 15;

// The three bytes at p, as a head of both match finders' chains.
uint32_t hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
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
    std::fill(std::begin(c.len), std::end(c.len), 0u);
    for (int l = kMinMatch; l <= kMaxMatch; l++) c.len[l] = cprice(256 + l - kMinMatch);
    for (int p = 0; p < NP; p++) {
        unsigned code = pf[p] ? (pu <= 1 ? 0u : pl[p]) : unsigned(pmax + 1);
        c.slot[p] = code + unsigned(p > 1 ? p - 1 : 0);
    }
}

// Offers the lengths [lo, hi] of one match from here: each that is cheaper
// than the best way yet to its end becomes that way. The lengths are
// independent steps, taken a vector at a time without a branch: lanes past
// hi are written back as they were, so price and from must reach a vector
// past hi. Prices stay below 2^31, so a signed compare does.
inline void relax4(uint32_t* price, uint32_t* from, const uint32_t* len_cost, size_t lo, size_t hi,
                   uint32_t dc, uint32_t tok) {
    typedef int32_t V __attribute__((vector_size(16)));
    const V lanes = {0, 1, 2, 3};
    const V end = V{} + int32_t(hi + 1);
    for (size_t l = lo; l <= hi; l += 4) {
        V p, lc, f;
        std::memcpy(&p, price + l, sizeof p);
        std::memcpy(&lc, len_cost + l, sizeof lc);
        std::memcpy(&f, from + l, sizeof f);
        V at = lanes + int32_t(l);
        V q = lc + int32_t(dc);
        V better = (q < p) & (at < end);
        p = (q & better) | (p & ~better);
        f = ((at + int32_t(tok)) & better) | (f & ~better);
        std::memcpy(price + l, &p, sizeof p);
        std::memcpy(from + l, &f, sizeof f);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void relax8(uint32_t* price, uint32_t* from, const uint32_t* len_cost,
                                                   size_t lo, size_t hi, uint32_t dc, uint32_t tok) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i end = _mm256_set1_epi32(int32_t(hi + 1)), vdc = _mm256_set1_epi32(int32_t(dc)),
                  vtok = _mm256_set1_epi32(int32_t(tok));
    for (size_t l = lo; l <= hi; l += 8) {
        __m256i* pp = reinterpret_cast<__m256i*>(price + l);
        __m256i* fp = reinterpret_cast<__m256i*>(from + l);
        __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(l)), lanes);
        __m256i p = _mm256_loadu_si256(pp);
        __m256i q = _mm256_add_epi32(vdc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(len_cost + l)));
        __m256i better = _mm256_and_si256(_mm256_cmpgt_epi32(p, q), _mm256_cmpgt_epi32(end, at));
        _mm256_storeu_si256(pp, _mm256_blendv_epi8(p, q, better));
        __m256i f = _mm256_loadu_si256(fp);
        _mm256_storeu_si256(fp, _mm256_blendv_epi8(f, _mm256_add_epi32(at, vtok), better));
    }
}
const bool kCanWiden = __builtin_cpu_supports("avx2");
#else
constexpr bool kCanWiden = false;
#endif
// The plain loop can be chosen in its place, for tests.
std::atomic<bool> g_wide{kCanWiden};

// Prices are needed only as far as a match reaches: they slide down their
// buffer every kSlide positions, so that they stay in the nearest cache.
constexpr size_t kSlide = 8192, kPriceRoom = kSlide + kMaxMatch + 1 + 8;
constexpr uint32_t kUnreached = uint32_t(INT32_MAX);

struct Sweep {
    const uint8_t* d;  // the bytes parsed
    size_t n;
    const Cand* cands;
    const uint32_t* first;  // position k's candidates: [first[k], first[k + 1])
    const Costs* c;
    size_t every, nice;
    uint32_t* price;  // kPriceRoom of them
    uint32_t* from;   // n + 1, and a vector's room past
};

// The forward half of the shortest path: the step that reaches each
// position most cheaply, in from.
template <bool kW>
inline void sweep(const Sweep& w) {
    const Costs& c = *w.c;
    uint32_t* from = w.from;
    const uint32_t* first = w.first;
    std::fill(w.price, w.price + kPriceRoom, kUnreached);
    w.price[0] = 0;
    size_t skip_to = 0;
    for (size_t k = 0, off = 0; k < w.n; k++) {
        if (k - off == kSlide) {
            std::copy(w.price + kSlide, w.price + kPriceRoom, w.price);
            std::fill(w.price + kPriceRoom - kSlide, w.price + kPriceRoom, kUnreached);
            off = k;
        }
        // Inside a long match the parse simply follows it: runs and
        // long repeats would otherwise cost time for nothing.
        if (k < skip_to) continue;
        uint32_t* price = w.price + (k - off);
        uint32_t j = first[k], jend = first[k + 1];
        size_t most = w.n - k;
        if (jend > j) {
            size_t longest = std::min<size_t>(w.cands[jend - 1].len, most);
            if (longest >= w.nice) skip_to = k + longest;
        }
        uint32_t base = price[0];
        uint8_t lit = w.d[k];
        if (base + c.lit[lit] < price[1]) {
            price[1] = base + c.lit[lit];
            from[k + 1] = lit;
        }
        size_t lo = kMinMatch;
        for (; j < jend; j++) {
            const Cand& m = w.cands[j];
            size_t hi = std::min<size_t>(m.len, most);
            uint32_t dc = base + c.slot[pos_slot(m.dist - 1u)];
            // Tokens packed as sym | off << 16; sym is 256 + length - 3.
            uint32_t tok = (uint32_t(m.dist - 1) << 16) + 256 - kMinMatch;
            // Beyond `every` a shorter cut of a long match hardly ever
            // pays, and trying every one makes long runs slow.
            size_t top = std::min(hi, w.every);
            if (lo <= top) {
                if constexpr (kW) relax8(price, from + k, c.len, lo, top, dc, tok);
                else relax4(price, from + k, c.len, lo, top, dc, tok);
            }
            if (hi > top && hi >= lo && dc + c.len[hi] < price[hi]) {
                price[hi] = dc + c.len[hi];
                from[k + hi] = tok + uint32_t(hi);
            }
            lo = std::max(lo, size_t(m.len) + 1);
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"), flatten))
#endif
void sweep_wide(const Sweep& w) {
#if defined(__x86_64__)
    sweep<true>(w);
#else
    sweep<false>(w);
#endif
}
void sweep_plain(const Sweep& w) { sweep<false>(w); }

}  // namespace

// Binary trees over the window, one per 3-byte hash, as an LZ77 match
// finder keeps them: each insertion walks from the root, reporting ever
// longer matches, and re-links the tree around the new position.
class Parser::MatchFinder {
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
        // Where the next node smaller than s (side 1) or not (side 0) is
        // linked in, and how far every node on that side agrees with s.
        int32_t* side[2] = {&son_[2 * (i & (kRing - 1)) + 1], &son_[2 * (i & (kRing - 1))]};
        size_t agree[2] = {0, 0};
        size_t best = kMinMatch - 1;
        const uint8_t* s = d_ + i;
        for (;; depth--) {
            if (cur < 0 || i - size_t(cur) > size_t(kWindow) || depth == 0) {
                *side[0] = *side[1] = -1;
                break;
            }
            int32_t* pair = &son_[2 * (size_t(cur) & (kRing - 1))];
            const uint8_t* c = d_ + cur;
            size_t len = match_length(c, s, std::min(agree[0], agree[1]), limit);
            if (len > best) {
                out.push_back({uint16_t(len), uint16_t(i - size_t(cur))});
                added++;
                best = len;
            }
            if (len == limit) {
                *side[1] = pair[0];
                *side[0] = pair[1];
                break;
            }
            // The step down the tree, without a branch to mispredict.
            size_t b = c[len] < s[len];
            *side[b] = int32_t(cur);
            side[b] = &pair[b];
            cur = pair[b];
            agree[b] = len;
        }
        return added;
    }

private:
    static constexpr size_t kRing = 2 * kWindow;
    uint32_t hash(size_t i) const { return hash3(d_ + i); }
    const uint8_t* d_;
    size_t n_, origin_;
    int depth_;
    std::vector<int32_t> head_, son_;
};

Parser::MatchFinder Parser::warmed(size_t s) {
    size_t from = s > size_t(kWindow) ? s - kWindow : 0;
    MatchFinder mf(d_, n_, from, effort_.depth);
    std::vector<Cand> warm;
    for (size_t i = from; i < s; i++) {
        warm.clear();
        mf.find(i, warm);
    }
    return mf;
}

Parse Parser::optimal(size_t s, size_t e) {
    MatchFinder mf = warmed(s);
    gather(mf, s, e);
    Parse best;
    // One start, from the literal prices, given more rounds: that
    // settles as low as two starts did, for fewer rounds in all.
    Costs c;
    literal_costs(s, e, c);
    rounds(s, e, c, best, effort_.rounds);
    return best;
}

void Parser::gather(MatchFinder& mf, size_t s, size_t e) {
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

std::vector<Token> Parser::shortest_path(size_t s, size_t e, const Costs& c) {
    size_t n = e - s;
    price_.resize(kPriceRoom);
    // Lanes past the end are read and written back as they were.
    from_.assign(n + 1 + 8, 0);
    Sweep w{d_ + s, n, cands_.data(), first_.data() + (s - base_), &c,
            size_t(effort_.every), kNiceLength, price_.data(), from_.data()};
    (g_wide.load(std::memory_order_relaxed) ? sweep_wide : sweep_plain)(w);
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
void Parser::literal_costs(size_t s, size_t e, Costs& c) {
    uint32_t cf[NC] = {0}, pf[NP] = {0};
    for (size_t k = s; k < e; k++) cf[d_[k]]++;
    costs_from_stats(cf, pf, c);
}

// A half starts from its share of the parse of the whole (which starts
// at wa): those tokens are its first candidate, their counts its first
// prices.
Parse Parser::parse_from(size_t s, size_t e, const Parse& whole, size_t wa) {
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
    best.bits = block_bits(cf, pf);
    best.toks = std::move(sub);
    costs_from_stats(cf, pf, c);
    rounds(s, e, c, best, kHalfRounds);
    return best;
}

// Hash chains over the window, for the lazy parse: a position goes onto its
// chain in one step, so the bytes inside a match cost next to nothing, and
// only where the parse looks for a match are up to `depth` earlier places
// of the same hash compared.
class ChainFinder {
public:
    ChainFinder(const uint8_t* d, size_t n, size_t origin, int depth)
        : d_(d + origin), n_(n - origin), origin_(origin), depth_(depth),
          head_(size_t(1) << kHashBits, -1), prev_(kRing, -1) {}

    void insert(size_t at) {
        size_t i = at - origin_;
        if (i + kMinMatch > n_) return;
        uint32_t h = hash(i);
        prev_[i & (kRing - 1)] = head_[h];
        head_[h] = int32_t(i);
    }

    // The longest match at `at` of at most `most` bytes (0: none), its
    // distance in dist; then `at` goes onto its chain.
    size_t find(size_t at, size_t most, unsigned& dist) {
        size_t i = at - origin_;
        if (i + kMinMatch > n_) return 0;
        size_t limit = std::min(most, n_ - i);
        uint32_t h = hash(i);
        const uint8_t* s = d_ + i;
        size_t best = 0;
        if (limit >= size_t(kMinMatch)) {
            best = kMinMatch - 1;
            int32_t cur = head_[h];
            for (int left = depth_; cur >= 0 && i - size_t(cur) <= size_t(kWindow) && left > 0;
                 left--, cur = prev_[size_t(cur) & (kRing - 1)]) {
                const uint8_t* c = d_ + cur;
                // Only a place that could beat the best is measured.
                if (c[best] != s[best] || c[0] != s[0] || c[1] != s[1]) continue;
                size_t len = match_length(c, s, 0, limit);
                if (len > best) {
                    best = len;
                    dist = unsigned(i - size_t(cur));
                    if (len == limit) break;
                }
            }
            if (best < size_t(kMinMatch)) best = 0;
        }
        prev_[i & (kRing - 1)] = head_[h];
        head_[h] = int32_t(i);
        return best;
    }

private:
    static constexpr size_t kRing = 2 * kWindow;
    uint32_t hash(size_t i) const { return hash3(d_ + i); }
    const uint8_t* d_;
    size_t n_, origin_;
    int depth_;
    std::vector<int32_t> head_, prev_;
};

// The lightest effort: at each byte the longest match, unless the next byte
// starts a longer one (a lazy parse, as the old packers made). One block a
// region, cut where a block would count more than 65535 tokens.
Blocks Parser::lazy(size_t s, size_t e) {
    size_t from = s > size_t(kWindow) ? s - kWindow : 0;
    ChainFinder mf(d_, n_, from, effort_.depth);
    for (size_t i = from; i < s; i++) mf.insert(i);
    Blocks out;
    unsigned here = 0, next = 0;
    auto longest = [&](size_t i, unsigned& dist) -> size_t {
        return i < e ? mf.find(i, std::min<size_t>(kMaxMatch, e - i), dist) : 0;
    };
    std::vector<Token> toks;
    size_t len = longest(s, here);
    for (size_t k = s; k < e;) {
        size_t after = longest(k + 1, next);
        if (len >= size_t(kMinMatch) && after <= len) {
            toks.push_back({uint16_t(256 + len - kMinMatch), uint16_t(here - 1)});
            for (size_t i = k + 2; i < k + len; i++) mf.insert(i);
            k += len;
            len = longest(k, here);
        } else {
            toks.push_back({d_[k], 0});
            k++;
            here = next;
            len = after;
        }
        if (toks.size() == 65535) out.push_back(std::move(toks)), toks.clear();
    }
    if (!toks.empty() || out.empty()) out.push_back(std::move(toks));
    return out;
}

void Parser::rounds(size_t s, size_t e, Costs& c, Parse& best, int count) {
    uint64_t last = UINT64_MAX;
    for (int round = 0; round < count; round++) {
        std::vector<Token> toks = shortest_path(s, e, c);
        uint32_t cf[NC] = {0}, pf[NP] = {0};
        for (const Token& t : toks) {
            cf[t.sym]++;
            if (t.sym >= 256) pf[pos_slot(t.off)]++;
        }
        uint64_t bits = block_bits(cf, pf);
        if (bits < best.bits) {
            best.bits = bits;
            best.toks = toks;
        }
        if (bits == last) break;  // settled: the next round repeats it
        last = bits;
        if (round + 1 == count) break;
        // Prices as they were give the parse just made again.
        Costs next;
        costs_from_stats(cf, pf, next);
        if (std::memcmp(&next, &c, sizeof c) == 0) break;
        c = next;
    }
}

}  // namespace lh5

bool lh5_use_wide_parse(bool wide) { return lh5::g_wide.exchange(wide && lh5::kCanWiden); }

}  // namespace lzh
