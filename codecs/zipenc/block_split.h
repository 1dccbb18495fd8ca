// Where a run of deflate commands is best cut into blocks.
#pragma once
#include <cstddef>
#include <vector>

#include "codecs/zipenc/block_cost.h"

namespace zipenc {

// The block boundaries (indices into `tokens`, the first 0, the last its
// size) found among runs of `run` commands and then moved finer.
std::vector<size_t> SplitPoints(const std::vector<Token>& tokens, size_t run);

}  // namespace zipenc
