// The strongest raw deflate (RFC 1951) encoder we have, for ZIP method 8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zipenc {

// A large input is cut into pieces of this many bytes (by default),
// compressed apart and joined into one stream; smaller inputs are one piece.
// A piece boundary costs about a hundredth of a percent.
constexpr size_t kPieceSize = size_t{1} << 19;

// The piece boundaries for an input of `size` bytes (starts, ascending, the
// first 0). Depends on the sizes alone, so the output never depends on how
// many threads ran.
std::vector<size_t> PieceStarts(size_t size, size_t piece = kPieceSize);

// How hard to work: libdeflate's level for the matches, then the run length
// (in commands) among which new block boundaries are searched (0: none), the
// piece size, whether a piece is searched after the window before it (our
// own search only), and the piece size above which the next level is used.
// Smaller pieces shorten the longest single job. A level step buys more than
// the new block boundaries for the same time, and most on big pieces: a
// small one pays mostly for setting up the search.
struct Effort {
    int level;
    size_t run;
    size_t piece;
    bool history = false;
    size_t nextAbove = SIZE_MAX;
    // Our own search instead of libdeflate's when `depth` is set: binary-tree
    // nodes a byte, the match length that ends a search, the most passes of
    // the parse on a block, the rounds of block cuts, and the passes priced
    // by each block's own codes at the end.
    unsigned depth = 0, nice = 258, passes = 0, rounds = 1, coded = 0;
    // When set, the next level is taken by what a quick look at the piece's
    // start finds instead of by its size alone: where the thousandths of its
    // bytes that start no repeat of an earlier string reach fresh[0] (pieces
    // up to nextAbove) or fresh[1] (above). The next level gains in
    // proportion to what is left after the repeats, and costs most where
    // they are long. Our own search (depth) ignores it.
    unsigned fresh[2] = {0, 0};
};
// The most effort is our own search and parse: libdeflate's best with our
// cuts came out larger in more time. Its pieces are smaller, since its
// matches of a piece are all kept: 192 KB keep 15 threads near 55 MB.
constexpr Effort kEffortMost{12, 256, kPieceSize * 3 / 8, true, SIZE_MAX, 32, 258, 2, 1, 1};
constexpr Effort kEffortMiddle{10, 256, kPieceSize, false, 128 << 10};
// The least effort parses lazily (level 9), and optimally (10) where that
// gains most for its time: where a fifth of a piece's bytes start no repeat,
// above 40 KB a tenth (see DeflatePiece for the exceptions). By size alone
// (optimally above 40 KB) the codec took 8% more time for the same bytes.
// New block boundaries gained less than a higher level's share of the work.
constexpr Effort kEffortLess{9, 0, kPieceSize, false, 40 << 10, 0, 258, 0, 1, 0, {200, 105}};

// The history a piece starting at `start` of its input may be compressed
// with: the window's worth of data before it, so that a piece boundary loses
// no matches.
inline size_t PrefixAt(size_t start) { return start < 32768 ? start : 32768; }

// Compresses one piece as a complete raw deflate stream (last block final).
// A piece in which a cheap first pass finds nothing to shrink skips the
// search for matches: stored blocks, or Huffman codes for its literals. With a prefix, data[-prefix, 0) is the data before the piece and its
// matches may reach into it: the stream then decodes only after that data.
// Empty on an internal failure (out of memory).
std::vector<uint8_t> DeflatePiece(const uint8_t* data, size_t size, Effort effort = kEffortMost,
                                  size_t prefix = 0);

// Turns the complete raw deflate stream of one piece of several into its
// part of the joined stream: unless it is the last, it loses its final-block
// flag and is followed by an empty stored block, so that the next piece
// starts on a byte boundary. `dict` is the data before the piece that its
// matches may reach. False when the piece is not a well-formed stream.
bool MakeJoinable(std::vector<uint8_t>& piece, const uint8_t* dict, size_t dictSize, bool last);

// Joins complete raw deflate streams into one: every stream but the last loses
// its final-block flag and the bit streams are laid end to end. False when a
// piece is not a well-formed deflate stream.
bool JoinPieces(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>& out);
// The same for the pieces of `data` starting at `starts`, each compressed
// with the prefix PrefixAt gives.
bool JoinPieces(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>& out, const uint8_t* data,
                const std::vector<size_t>& starts);

// Whole-buffer convenience, single-threaded: pieces, then the join.
bool DeflateBest(const uint8_t* data, size_t size, std::vector<uint8_t>& out, Effort effort = kEffortMost);

}  // namespace zipenc
