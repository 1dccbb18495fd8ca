/* -lh4-/-lh5-/-lh6-/-lh7- decoder: blocks of three canonical Huffman tables
 * (code lengths, literal/length, position) followed by the tokens. */
#include "lh_decode.h"

#include <string.h>

#define NC 510          /* literals 0-255, lengths 3-256 */
#define NT 19           /* code-length code */
#define NP_MAX 17       /* position slots for the 64 KiB window */
#define FAST_BITS 10
#define SLOW 0xFFFEu    /* fast-table mark: code longer than FAST_BITS */
#define NONE 0xFFFFu    /* fast-table mark: no code has this prefix */

typedef struct {
    const uint8_t *p, *end;
    uint64_t buf;       /* MSB-aligned */
    int cnt;            /* valid bits in buf */
    size_t fake;        /* zero bytes supplied past the end */
    const lh_io *io;    /* more input from here, when set */
    int io_end;         /* the source has no more */
    int io_failed;
    uint8_t chunk[4096];
} bits_t;

/* Pulls the next piece of the stream; 0 at its end or on a failure. */
static int more(bits_t *b)
{
    long got;
    if (!b->io || b->io_end)
        return 0;
    got = b->io->read(b->io->ctx, b->chunk, sizeof b->chunk);
    if (got <= 0) {
        b->io_end = 1;
        b->io_failed = got < 0;
        return 0;
    }
    b->p = b->chunk;
    b->end = b->chunk + got;
    return 1;
}

static void refill(bits_t *b)
{
    while (b->cnt <= 56) {
        uint64_t byte = 0;
        if (b->p < b->end || more(b))
            byte = *b->p++;
        else
            b->fake++;
        b->buf |= byte << (56 - b->cnt);
        b->cnt += 8;
    }
}

static unsigned peek(const bits_t *b, int n)
{
    return n ? (unsigned)(b->buf >> (64 - n)) : 0u;
}

static void skip(bits_t *b, int n)
{
    b->buf <<= n;
    b->cnt -= n;
}

static unsigned getbits(bits_t *b, int n)
{
    unsigned v;
    refill(b);
    v = peek(b, n);
    skip(b, n);
    return v;
}

/* True once the reader has used bits that the input does not have. The
 * final block may leave up to 7 padding bits, so only whole fake bytes
 * that were consumed count. */
static int overrun(const bits_t *b)
{
    return (int64_t)b->fake * 8 - b->cnt > 0;
}

typedef struct {
    int single;                 /* >= 0: the one symbol, coded in zero bits */
    uint16_t fast[1 << FAST_BITS]; /* sym << 5 | len, or SLOW / NONE */
    uint16_t first[17];         /* first canonical code of each length */
    uint16_t count[17];
    uint16_t index[17];         /* where each length starts in sorted[] */
    uint16_t sorted[NC];
} table_t;

static int build(table_t *t, const uint8_t *len, int n)
{
    uint32_t code = 0, room = 0;
    uint16_t next[17];
    int i, l;

    t->single = -1;
    memset(t->count, 0, sizeof t->count);
    for (i = 0; i < n; i++)
        t->count[len[i]]++;
    t->count[0] = 0;
    for (l = 1; l <= 16; l++)
        room += (uint32_t)t->count[l] << (16 - l);
    if (room > 65536u)
        return LH_CORRUPT; /* over-subscribed; an incomplete code is tolerated */
    t->index[1] = 0;
    for (l = 1; l <= 16; l++) {
        t->first[l] = (uint16_t)code;
        if (l < 16)
            t->index[l + 1] = (uint16_t)(t->index[l] + t->count[l]);
        next[l] = t->index[l];
        code = (code + t->count[l]) << 1;
    }
    for (i = 0; i < n; i++)
        if (len[i])
            t->sorted[next[len[i]]++] = (uint16_t)i;
    for (i = 0; i < (1 << FAST_BITS); i++)
        t->fast[i] = NONE;
    for (l = 1; l <= 16; l++) {
        for (i = 0; i < t->count[l]; i++) {
            uint32_t c = t->first[l] + (uint32_t)i;
            uint16_t sym = t->sorted[t->index[l] + i];
            if (l <= FAST_BITS) {
                uint32_t lo = c << (FAST_BITS - l), hi = (c + 1) << (FAST_BITS - l);
                for (; lo < hi; lo++)
                    t->fast[lo] = (uint16_t)(sym << 5 | l);
            } else {
                t->fast[c >> (l - FAST_BITS)] = SLOW;
            }
        }
    }
    return LH_OK;
}

static void build_single(table_t *t, int sym)
{
    t->single = sym;
}

/* Returns the symbol, or -1 for a code that the table does not have. */
static int decode_sym(bits_t *b, const table_t *t)
{
    unsigned v;
    uint16_t e;
    int l;

    if (t->single >= 0)
        return t->single;
    refill(b);
    v = peek(b, 16);
    e = t->fast[v >> (16 - FAST_BITS)];
    if (e == NONE)
        return -1;
    if (e != SLOW) {
        skip(b, e & 31);
        return e >> 5;
    }
    for (l = FAST_BITS + 1; l <= 16; l++) {
        unsigned c = v >> (16 - l);
        if (c - t->first[l] < t->count[l]) {
            skip(b, l);
            return t->sorted[t->index[l] + (c - t->first[l])];
        }
    }
    return -1;
}

/* The T and P tables: 3-bit lengths, 7 extended by a run of 1 bits.
 * special >= 0 names the index after which a 2-bit zero run follows. */
static int read_pt(bits_t *b, table_t *t, int nsym, int nbit, int special)
{
    uint8_t len[NT > NP_MAX ? NT : NP_MAX];
    int n = (int)getbits(b, nbit), i = 0;

    if (n == 0) {
        int sym = (int)getbits(b, nbit);
        if (sym >= nsym)
            return LH_CORRUPT;
        build_single(t, sym);
        return LH_OK;
    }
    if (n > nsym)
        return LH_CORRUPT;
    memset(len, 0, sizeof len);
    while (i < n) {
        int c;
        refill(b);
        c = (int)peek(b, 3);
        skip(b, 3);
        if (c == 7) {
            while (getbits(b, 1)) {
                if (++c > 16)
                    return LH_CORRUPT;
            }
        }
        len[i++] = (uint8_t)c;
        if (i == special) {
            int z = (int)getbits(b, 2);
            while (z-- > 0 && i < nsym)
                len[i++] = 0;
        }
    }
    if (overrun(b))
        return LH_CORRUPT;
    return build(t, len, nsym);
}

static int read_c(bits_t *b, table_t *c_tab, const table_t *t_tab)
{
    uint8_t len[NC];
    int n = (int)getbits(b, 9), i = 0;

    if (n == 0) {
        int sym = (int)getbits(b, 9);
        if (sym >= NC)
            return LH_CORRUPT;
        build_single(c_tab, sym);
        return LH_OK;
    }
    if (n > NC)
        return LH_CORRUPT;
    memset(len, 0, sizeof len);
    while (i < n) {
        int s = decode_sym(b, t_tab), run;
        if (s < 0)
            return LH_CORRUPT;
        if (s > 2) {
            len[i++] = (uint8_t)(s - 2);
            continue;
        }
        run = s == 0 ? 1 : s == 1 ? (int)getbits(b, 4) + 3 : (int)getbits(b, 9) + 20;
        if (i + run > NC)
            return LH_CORRUPT;
        i += run; /* len[] is already zero */
        if (overrun(b))
            return LH_CORRUPT;
    }
    if (overrun(b))
        return LH_CORRUPT;
    return build(c_tab, len, NC);
}

/* Where decoded bytes go: straight into the caller's buffer, or into a
 * sliding buffer that keeps one window of history and hands the rest on. */
typedef struct {
    uint8_t *buf;
    size_t cap, pos;    /* pos: next byte of buf */
    size_t flushed;     /* buf[0..flushed) has been handed on */
    size_t keep;        /* history kept when the buffer slides */
    uint64_t before;    /* bytes slid out of buf */
    const lh_io *io;    /* NULL: buf is the whole output */
} out_t;

/* Room for one whole match; 0 when the output refused the bytes. */
static int make_room(out_t *o)
{
    if (!o->io || o->cap - o->pos >= 256)
        return 1;
    if (o->io->write(o->io->ctx, o->buf + o->flushed, o->pos - o->flushed))
        return 0;
    memmove(o->buf, o->buf + o->pos - o->keep, o->keep);
    o->before += o->pos - o->keep;
    o->pos = o->keep;
    o->flushed = o->keep;
    return 1;
}

static int decode(bits_t *b, out_t *o, unsigned window_bits, uint64_t out_len)
{
    table_t c_tab, t_tab, p_tab;
    int np, pbit;

    switch (window_bits) {
    case 12: case 13: np = 14; pbit = 4; break;
    case 15: np = 16; pbit = 5; break;
    case 16: np = 17; pbit = 5; break;
    default: return LH_UNSUPPORTED;
    }
    while (o->before + o->pos < out_len) {
        /* A count of 0 wraps to 65536 in the classic decoder. */
        uint32_t tokens = getbits(b, 16);
        if (tokens == 0)
            tokens = 65536;
        if (read_pt(b, &t_tab, NT, 5, 3) || read_c(b, &c_tab, &t_tab) ||
            read_pt(b, &p_tab, np, pbit, -1))
            return LH_CORRUPT;
        while (tokens-- > 0 && o->before + o->pos < out_len) {
            int c;
            if (!make_room(o))
                return LH_IO;
            c = decode_sym(b, &c_tab);
            if (c < 0)
                return LH_CORRUPT;
            if (c < 256) {
                o->buf[o->pos++] = (uint8_t)c;
            } else {
                size_t len = (size_t)(c - 256 + 3), dist;
                uint64_t left = out_len - (o->before + o->pos);
                int p = decode_sym(b, &p_tab);
                if (p < 0)
                    return LH_CORRUPT;
                dist = p <= 1 ? (size_t)p : ((size_t)1 << (p - 1)) | getbits(b, p - 1);
                dist += 1;
                if (len > left)
                    len = (size_t)left;
                /* Before the start the window holds blanks; once the
                 * buffer has slid, a whole window lies behind pos. */
                while (len > 0 && dist > o->pos) {
                    o->buf[o->pos++] = ' ';
                    len--;
                }
                {
                    uint8_t *d = o->buf + o->pos;
                    const uint8_t *s = d - dist;
                    size_t k;
                    for (k = 0; k < len; k++)
                        d[k] = s[k];
                    o->pos += len;
                }
            }
            if (overrun(b))
                return LH_CORRUPT;
        }
    }
    if (o->io && o->pos > o->flushed &&
        o->io->write(o->io->ctx, o->buf + o->flushed, o->pos - o->flushed))
        return LH_IO;
    return LH_OK;
}

static void bits_init(bits_t *b, const uint8_t *in, size_t in_len, const lh_io *io)
{
    b->p = in;
    /* The streaming reader starts with no buffer: NULL + 0 is undefined. */
    b->end = in ? in + in_len : in;
    b->buf = 0;
    b->cnt = 0;
    b->fake = 0;
    b->io = io;
    b->io_end = 0;
    b->io_failed = 0;
}

int lh_decode(const uint8_t *in, size_t in_len, unsigned window_bits,
              uint8_t *out, size_t out_len)
{
    bits_t b;
    out_t o;
    bits_init(&b, in, in_len, NULL);
    o.buf = out;
    o.cap = out_len;
    o.pos = 0;
    o.flushed = 0;
    o.keep = 0;
    o.before = 0;
    o.io = NULL;
    return decode(&b, &o, window_bits, out_len);
}

int lh_decode_io(const lh_io *io, unsigned window_bits, uint64_t out_len,
                 uint8_t *work, size_t work_len)
{
    bits_t b;
    out_t o;
    int r;
    if (window_bits < 12 || window_bits > 16)
        return LH_UNSUPPORTED;
    if (work_len < LH_WORK_SIZE(window_bits))
        return LH_IO;
    bits_init(&b, NULL, 0, io);
    o.buf = work;
    o.cap = work_len;
    o.pos = 0;
    o.flushed = 0;
    /* -lh4- shares -lh5-'s position codes, so it can reach 8 KiB back. */
    o.keep = (size_t)1 << (window_bits < 13 ? 13 : window_bits);
    o.before = 0;
    o.io = io;
    r = decode(&b, &o, window_bits, out_len);
    if (b.io_failed)
        return LH_IO;
    return r;
}
