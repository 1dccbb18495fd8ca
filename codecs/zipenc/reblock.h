// Second pass over a deflate stream: the same matches and literals, new block
// boundaries and the smallest Huffman headers we can find for them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/zipenc/block_cost.h"

namespace zipenc {

// The commands of a complete raw deflate stream that must produce exactly
// `size` bytes. False on any fault.
bool DecodeTokens(const uint8_t* stream, size_t n, size_t size, std::vector<Token>& out);

// Re-encodes `stream`, a complete raw deflate stream of data[0, size), and
// keeps the result when it is smaller; `stream` is left as it was otherwise.
// Block boundaries are searched among runs of `run` commands, then moved
// finer: a smaller run finds better ones and costs more time.
// False only on a stream that does not decode to `data` (nothing changed).
bool Reblock(const uint8_t* data, size_t size, std::vector<uint8_t>& stream, size_t run);

// A complete raw deflate stream of the commands, which produce data from
// data[0] on; blocks cut as Reblock cuts them.
void EncodeTokens(const uint8_t* data, const std::vector<Token>& tokens, size_t run, std::vector<uint8_t>& out);

}  // namespace zipenc
