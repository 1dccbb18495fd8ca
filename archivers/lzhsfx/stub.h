/* The DOS self-extracting stub, assembled from lzhsfx.asm. A self-extracting
 * program is these bytes followed directly by an LZH archive and its end
 * marker; the stub reads the archive from the end of its own load image. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned char lzhsfx_stub[];
extern const unsigned long lzhsfx_stub_size;

#ifdef __cplusplus
}
#endif

/* What the stub can unpack: header levels 0 and 1, stored and -lh5- data, and
 * at most this many members (the build assembles the stub with this value). */
#define LZHSFX_MAX_MEMBERS 1800
