// Raw stream decoders for the ZIP compression methods.
//
// Each takes one member's compressed bytes and fills exactly out_size bytes of
// out (which the caller owns). None reads outside [in, in + in_size) or writes
// outside [out, out + out_size), whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/zip/zip.h"

namespace zip {

// Method 1: LZW, 9 to 13 bits, with partial clearing.
Result Unshrink(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Methods 2-5: follower sets then repeat expansion; factor 1 to 4.
Result Unreduce(const uint8_t* in, size_t in_size, int factor, uint8_t* out, size_t out_size);

// Method 6. min_match is normally 3 with a literal tree and 2 without; some
// early packers tied it to the window size instead, so the caller may retry.
Result Explode(const uint8_t* in, size_t in_size, bool window_8k, bool literal_tree, int min_match,
               uint8_t* out, size_t out_size);

// Methods 8 and 9: the whole stream must end exactly at out_size.
Result Inflate(const uint8_t* in, size_t in_size, bool deflate64, uint8_t* out, size_t out_size);

}  // namespace zip
