// Raw stream decoders for the ZIP compression methods.
//
// Each reads one member's compressed bytes, [offset, offset + length) of in,
// and writes exactly `size` decoded bytes to out, in chunks, through a window
// of the method's reach: memory does not grow with size. kWrongSize: a stream
// with an end of its own (deflate) ends before or after `size` bytes;
// kWriteError: out refused a chunk. None reads outside its range, whatever
// the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/stream/stream.h"
#include "codecs/zip/zip.h"

namespace zip {

// Method 1: LZW, 9 to 13 bits, with partial clearing.
Result Unshrink(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size,
                codec::Output& out);

// Methods 2-5: follower sets then repeat expansion; factor 1 to 4.
Result Unreduce(codec::Input& in, uint64_t offset, uint64_t length, int factor, uint64_t size,
                codec::Output& out);

// Method 6. min_match is normally 3 with a literal tree and 2 without; some
// early packers tied it to the window size instead, so the caller may retry.
Result Explode(codec::Input& in, uint64_t offset, uint64_t length, bool window_8k,
               bool literal_tree, int min_match, uint64_t size, codec::Output& out);

// Methods 8 and 9 (our own inflater, which also reads deflate64).
Result Inflate(codec::Input& in, uint64_t offset, uint64_t length, bool deflate64, uint64_t size,
               codec::Output& out);

// Told of every command of a deflate stream as it is decoded: a stored
// byte comes as a literal.
class CommandSink {
public:
    virtual void Literal(uint8_t byte) = 0;
    virtual void Copy(unsigned length, unsigned distance) = 0;

protected:
    ~CommandSink() = default;
};

// Method 8, its commands told to `sink` as well (an encoder that re-encodes
// another's commands reads them so).
Result Inflate(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size, codec::Output& out,
               CommandSink& sink);

// Method 8 through zlib's streaming inflate.
Result InflateZlib(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size,
                   codec::Output& out);

// The same over buffers the caller owns, filling exactly out_size bytes of out
// (tests and fuzz targets).
Result Unshrink(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);
Result Unreduce(const uint8_t* in, size_t in_size, int factor, uint8_t* out, size_t out_size);
Result Explode(const uint8_t* in, size_t in_size, bool window_8k, bool literal_tree, int min_match,
               uint8_t* out, size_t out_size);
Result Inflate(const uint8_t* in, size_t in_size, bool deflate64, uint8_t* out, size_t out_size);

}  // namespace zip
