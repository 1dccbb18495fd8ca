/* Static-Huffman LZH decoder (-lh4- .. -lh7-) and the CRC-16 of LZH archives.
 * The C++ codec wraps it. No allocation; streams pass through the caller's
 * callbacks. */
#ifndef CODECS_LZH_LH_DECODE_H
#define CODECS_LZH_LH_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LH_OK = 0, LH_CORRUPT = 1, LH_UNSUPPORTED = 2, LH_IO = 3 };

/* Decodes exactly out_len bytes of a stream made with a window of
 * 2^window_bits bytes (12 = -lh4-, 13 = -lh5-, 15 = -lh6-, 16 = -lh7-).
 * Returns LH_CORRUPT when the stream breaks a rule or runs out before
 * out_len bytes; the contents of out are then unspecified. */
int lh_decode(const uint8_t *in, size_t in_len, unsigned window_bits,
              uint8_t *out, size_t out_len);

/* The same decoder for streams: the compressed bytes are pulled through
 * read (bytes given, 0 at the end, < 0 when the source fails) and the
 * decoded ones pushed through write (nonzero stops the decoder). LH_IO
 * when either failed. work, at least LH_WORK_SIZE(window_bits) bytes, is
 * all the memory used besides a few KB of stack. */
typedef struct {
    long (*read)(void *ctx, uint8_t *buf, size_t cap);
    int (*write)(void *ctx, const uint8_t *p, size_t n);
    void *ctx;
} lh_io;

#define LH_WORK_SIZE(window_bits) \
    (((size_t)1 << ((window_bits) < 13 ? 13 : (window_bits))) + 65536u)

int lh_decode_io(const lh_io *io, unsigned window_bits, uint64_t out_len,
                 uint8_t *work, size_t work_len);

#ifdef __cplusplus
}
#endif

#endif
