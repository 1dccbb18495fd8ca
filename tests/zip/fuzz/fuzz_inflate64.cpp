// Input: a control byte (bit 0 deflate64), 3 bytes of output size (at most
// 1 MiB), then the stream. Plain deflate is checked against libdeflate:
// where both accept a stream, the outputs must agree.
#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/zip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    bool d64 = data[0] & 1;
    size_t out_size = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* in = data + 4;
    size_t in_size = size - 4;
    std::vector<uint8_t> out(out_size);
    zip::Result r = zip::Inflate(in, in_size, d64, out.data(), out.size());
    if (!d64 && r == zip::Result::kOk) {
        std::vector<uint8_t> ref(out_size + 1);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t actual = 0;
        libdeflate_result lr = libdeflate_deflate_decompress(d, in, in_size, ref.data(), ref.size(), &actual);
        libdeflate_free_decompressor(d);
        if (lr == LIBDEFLATE_SUCCESS && (actual != out_size || (actual && std::memcmp(ref.data(), out.data(), actual) != 0)))
            std::abort();
    }
    return 0;
}
