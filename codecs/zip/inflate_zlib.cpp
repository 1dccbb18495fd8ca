// Method 8 through zlib's streaming inflate: the fast path for the common
// method, with the same contract as our own inflater.
#include <zlib.h>

#include <vector>

#include "codecs/zip/decoders.h"

namespace zip {

Result InflateZlib(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size,
                   codec::Output& out) {
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return Result::kBadData;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    constexpr size_t kIn = 1 << 16, kOut = 1 << 18;
    std::vector<uint8_t> ibuf(length < kIn ? size_t(length) + 1 : kIn);
    // One byte more than a small member needs, so that a stream that goes on
    // is seen at once.
    std::vector<uint8_t> obuf(size < kOut ? size_t(size) + 1 : kOut);
    uint64_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && length > 0) {
            size_t k = length < ibuf.size() ? size_t(length) : ibuf.size();
            if (!in.ReadAt(offset, ibuf.data(), k)) return Result::kReadError;
            offset += k;
            length -= k;
            z.next_in = ibuf.data();
            z.avail_in = unsigned(k);
        }
        z.next_out = obuf.data();
        z.avail_out = unsigned(obuf.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t got = obuf.size() - z.avail_out;
        if (got > size - produced) return Result::kWrongSize;
        if (got && !out.Write(obuf.data(), got)) return Result::kWriteError;
        produced += got;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && length == 0) return Result::kBadData;  // cut short
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Result::kBadData;
    }
    return produced == size ? Result::kOk : Result::kWrongSize;
}

}  // namespace zip
