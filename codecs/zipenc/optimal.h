// Deflate by a search of our own: the matches of every byte found once, then
// shortest paths over the bytes under bit costs drawn from the previous path:
// from its counts, pass after pass while a pass still saves enough, and last
// from the codes the block will be written with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zipenc {

struct ParseEffort {
    unsigned depth;   // binary-tree nodes searched a byte
    unsigned nice;    // a match this long ends the search
    unsigned passes;  // at most, on each block after the cuts are made
    size_t run;       // commands among which cuts are searched (0: one block)
    unsigned rounds;  // of cuts, each after the passes of the last
    unsigned coded;   // passes on each block priced by its own codes, last
};

// A complete raw deflate stream (last block final) of data[0, size), whose
// matches may reach into data[-prefix, 0). Empty when out of memory.
std::vector<uint8_t> DeflateOptimal(const uint8_t* data, size_t size, size_t prefix, const ParseEffort& effort);

// Whether the parse takes its eight-lengths-at-once loop (where the processor
// has AVX2) or the plain one; the two must give the same bytes, which tests
// check by switching. Returns whether the wide loop was in use.
bool UseWideParse(bool wide);

}  // namespace zipenc
