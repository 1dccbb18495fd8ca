/* Loaded into a program under test: every write that carries the bytes given
   in hex by SPOIL_WRITE reaches the file with the first of them changed, as a
   disk that corrupts what it is given would leave it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static size_t Pattern(unsigned char* out, size_t cap) {
    const char* hex = getenv("SPOIL_WRITE");
    size_t n = 0;
    if (!hex) return 0;
    for (; hex[0] && hex[1] && n < cap; hex += 2) {
        char two[3] = {hex[0], hex[1], 0};
        out[n++] = (unsigned char)strtoul(two, NULL, 16);
    }
    return n;
}

ssize_t write(int fd, const void* buf, size_t n) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    unsigned char pat[64];
    size_t len = Pattern(pat, sizeof pat);
    const unsigned char* at = len ? memmem(buf, n, pat, len) : NULL;
    if (!at) return real(fd, buf, n);
    unsigned char* copy = malloc(n);
    if (!copy) return real(fd, buf, n);
    memcpy(copy, buf, n);
    copy[at - (const unsigned char*)buf] ^= 0x5A;
    ssize_t k = real(fd, copy, n);
    free(copy);
    return k;
}
