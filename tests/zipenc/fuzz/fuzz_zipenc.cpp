// Hostile input for the stream and archive readers of the encoder, and any
// input for the encoder itself, which must give back what it was given and
// make the same stream by the parse's plain loop as by its wide one.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/optimal.h"
#include "codecs/zipenc/reblock.h"
#include "codecs/zipenc/zip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t* body = data + 3;
    size_t n = size - 3;
    switch (data[0] % 3) {
    case 0: {  // a raw stream said to make this many bytes
        size_t want = data[1] | size_t{data[2]} << 8;
        std::vector<zipenc::Token> tokens;
        if (zipenc::DecodeTokens(body, n, want, tokens)) {
            size_t made = 0;
            for (const zipenc::Token& t : tokens) made += t.dist ? t.litlen : 1;
            if (made != want) abort();
        }
        break;
    }
    case 1:
        zipenc::CheckArchive(body, n);
        break;
    default: {  // the encoder, at a cheap effort and in small pieces, judged by libdeflate
        zipenc::Effort effort{1 + data[1] % 12, size_t{1} << (data[2] % 12) >> 1, size_t{512} << (data[1] >> 4 & 7),
                              (data[2] & 0x40) != 0};
        if (data[2] & 0x20) {  // the level judged by a look at the bytes
            effort.fresh[0] = 1 + data[1] * 4u % 1000;
            effort.fresh[1] = 1 + data[2] * 4u % 1000;
        }
        if (data[2] & 0x80) {  // our own search and parse
            effort.depth = 1 + data[1] % 16;
            effort.nice = 3 + data[2] % 256;
            effort.passes = data[1] >> 4 & 3;
            effort.rounds = 1 + (data[1] >> 6 & 1);
            effort.coded = (data[1] ^ data[2]) & 1;
        }
        std::vector<uint8_t> packed, back(n);
        if (!zipenc::DeflateBest(body, n, packed, effort)) abort();
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, packed.data(), packed.size(), back.data(), n, &got) !=
                LIBDEFLATE_SUCCESS ||
            got != n || (n && std::vector<uint8_t>(body, body + n) != back))
            abort();
        libdeflate_free_decompressor(d);
        if (effort.depth) {  // the parse's plain loop makes what its wide one does
            std::vector<uint8_t> plain;
            zipenc::UseWideParse(false);
            bool ok = zipenc::DeflateBest(body, n, plain, effort);
            zipenc::UseWideParse(true);
            if (!ok || plain != packed) abort();
        }
        break;
    }
    }
    return 0;
}
