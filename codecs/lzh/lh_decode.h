/* Static-Huffman LZH decoder (-lh4- .. -lh7-) and the CRC-16 of LZH archives.
 * Plain C so that the self-extracting stub can be built against a small libc;
 * the C++ codec wraps it. No allocation, no I/O. */
#ifndef CODECS_LZH_LH_DECODE_H
#define CODECS_LZH_LH_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LH_OK = 0, LH_CORRUPT = 1, LH_UNSUPPORTED = 2 };

/* Decodes exactly out_len bytes of a stream made with a window of
 * 2^window_bits bytes (12 = -lh4-, 13 = -lh5-, 15 = -lh6-, 16 = -lh7-).
 * Returns LH_CORRUPT when the stream breaks a rule or runs out before
 * out_len bytes; the contents of out are then unspecified. */
int lh_decode(const uint8_t *in, size_t in_len, unsigned window_bits,
              uint8_t *out, size_t out_len);

/* CRC-16/ARC (reflected 0xA001, no final xor), continued from crc. */
uint16_t lh_crc16(uint16_t crc, const uint8_t *p, size_t n);

#ifdef __cplusplus
}
#endif

#endif
