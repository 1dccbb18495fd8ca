// Inside the -lh5- encoder only: the pieces its files share. The coder
// (lh5_coder.cpp) turns tokens into blocks of bits, the parser
// (lh5_parse.cpp) turns bytes into tokens, the splitter (lh5_split.cpp)
// decides where one block ends and the next begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/lzh/lzh.h"

namespace lzh {
namespace lh5 {

constexpr int kWindow = 8192;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int NC = 510;
constexpr int NT = 19;
constexpr int NP = 14;
constexpr int kMaxBits = 16;

struct Token {
    uint16_t sym;  // C symbol: literal, or 256 + length - 3
    uint16_t off;  // distance - 1 for a match
};

// Bit length of the offset: the position slot. off < 2^16.
inline int pos_slot(unsigned off) {
    return off ? 32 - __builtin_clz(off) : 0;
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

// Canonical lengths for freq[0..n), at most `limit` bits. Returns the number
// of symbols in use; with exactly one the caller sends the zero-bit form.
int huffman_lengths(const uint32_t* freq, int n, uint8_t* len, int limit);
// What a block with these symbol counts costs, without its tokens at hand.
uint64_t block_bits(const uint32_t* cf, const uint32_t* pf);
// Writes one block. Returns how many bits beyond its end, were it the last
// of the stream, a reader that looks a table step ahead would want (0: none).
int write_block(BitWriter& bw, const Token* t, size_t nt);

using Blocks = std::vector<std::vector<Token>>;

struct Parse {
    std::vector<Token> toks;
    uint64_t bits = UINT64_MAX;
};

struct Cand {
    uint16_t len, dist;
};

struct Costs {
    uint32_t lit[256];
    uint32_t len[kMaxMatch + 1 + 8];  // and a vector's room, read past the last
    uint32_t slot[NP];  // P code plus the raw bits
};

// The tokens of a region's bytes d[s, e), where d[0, n) is the region's span
// (lh5_span): a lazy parse, or parses by shortest path over bit costs.
class Parser {
public:
    Parser(const uint8_t* d, size_t n, Lh5Effort effort) : d_(d), n_(n), effort_(effort) {}
    // The lightest effort (no rounds): one block, cut where a block would
    // count more than 65535 tokens.
    Blocks lazy(size_t s, size_t e);
    // Gathers the matches of [s, e) and parses it whole.
    Parse optimal(size_t s, size_t e);
    // A part [s, e) of what optimal gathered, parsed again from its share of
    // the parse of the whole (which starts at wa).
    Parse parse_from(size_t s, size_t e, const Parse& whole, size_t wa);

private:
    class MatchFinder;
    MatchFinder warmed(size_t s);
    void gather(MatchFinder& mf, size_t s, size_t e);
    std::vector<Token> shortest_path(size_t s, size_t e, const Costs& c);
    void literal_costs(size_t s, size_t e, Costs& c);
    void rounds(size_t s, size_t e, Costs& c, Parse& best, int count);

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

// The blocks of [a, b), parsed whole as p: one block, or parts of it where
// two tables cost less than one (at most effort.splits cuts deep).
void split_blocks(Parser& parser, const Lh5Effort& effort, size_t a, size_t b, Parse& p,
                  Blocks& out);

}  // namespace lh5
}  // namespace lzh
