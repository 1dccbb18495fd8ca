/* Self-extracting stub: the LZH archive appended to this program is unpacked
 * into the current directory, all or nothing. Built small and static, so it
 * carries its own few host calls rather than the whole DOS platform.
 * Exit codes: 0 done, 1 CRC error, 2 anything else (nothing written). */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "codecs/lzh/lh_decode.h"

/* Finds the archive through a 16-byte trailer at the end of its own executable, then takes it
   through five passes in main that share the static members table. parse turns each header into a
   table entry; the next passes decode and CRC-check into memory, look at what already stands in
   the directory, write temporary files and rename them. Each pass ends for every member before the
   next begins, so a failure before the renames leaves no member under its final name. The decoded
   members are all held in memory at once and are released by the process ending. */
#define MAX_MEMBERS 4096

/* The trailer lharc writes: archive offset, archive length, magic. */
static const char magic[8] = {'L', 'Z', 'H', 'S', 'F', 'X', '1', 0x1A};

/* Code page 437, bytes 128-255, as Unicode. */
static const uint16_t cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0
};

/* data points into the buffer read_self returned, so that buffer must outlive decoding; out is the
   member's own allocation. unix_time counts only when unix_stamp is set, date and time only when
   it is not. */
typedef struct {
    char name[13];          /* upper-cased DOS name */
    char host[40];          /* its UTF-8 form */
    /* Empty means there is no temporary file to remove; remove_temps relies on this. */
    char temp[64];
    const uint8_t *data;    /* compressed */
    uint32_t csize, usize;
    uint16_t crc, date, time;
    uint8_t attr;
    int bits;               /* window bits, 0 = stored */
    int unix_stamp;
    uint32_t unix_time;
    uint8_t *out;
} member_t;

/* Static, so every temp starts out empty and remove_temps may pass over members not yet written. */
static member_t members[MAX_MEMBERS];
static int count;

static void say(const char *a, const char *b, const char *c)
{
    /* Longer text is cut to fit, and a cut line loses its newline as well. */
    char line[256];
    snprintf(line, sizeof line, "%s%s%s\n", a, b ? b : "", c ? c : "");
    if (write(1, line, strlen(line)) < 0) { /* nowhere to report */ }
}

/* Put together byte by byte, so fields may lie at odd addresses and the host's byte order does not
   matter: 34 12 gives 0x1234. */
static uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t u32(const uint8_t *p)
{
    /* Widened before shifting: a top byte of 0x80 or more would not fit a signed int when shifted
       by 24. */
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Expects the name already upper-cased, without a path. Only the first dot is the separator; a
   second one is caught by the list of bad characters, so A.B.C fails. */
static int valid83(const char *n)
{
    static const char bad[] = "\"*+,./:;<=>?[\\]|";
    const char *dot = strchr(n, '.');
    size_t base = dot ? (size_t)(dot - n) : strlen(n), ext = dot ? strlen(dot + 1) : 0;
    const char *p;
    if (base < 1 || base > 8 || (dot && (ext < 1 || ext > 3)))
        return 0;
    for (p = n; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (p == dot)
            continue;
        if (c <= ' ' || c == 0x7F || strchr(bad, c))
            return 0;
    }
    return 1;
}

/* out needs room for three bytes per character: the 12 of a full name take at most 36 and the
   terminator, within the 40 of host. For example 0x81 is U+00FC and becomes C3 BC. */
static void to_utf8(const char *dosname, char *out)
{
    const unsigned char *p;
    for (p = (const unsigned char *)dosname; *p; p++) {
        unsigned c = *p < 128 ? *p : cp437[*p - 128];
        if (c < 0x80) {
            *out++ = (char)c;
        } else if (c < 0x800) {
            *out++ = (char)(0xC0 | c >> 6);
            *out++ = (char)(0x80 | (c & 63));
        } else {
            *out++ = (char)(0xE0 | c >> 12);
            *out++ = (char)(0x80 | ((c >> 6) & 63));
            *out++ = (char)(0x80 | (c & 63));
        }
    }
    *out = 0;
}

/* Walks the extended headers from `at`, the first one `size` bytes long, none
 * reaching past `limit`: a directory (0x02) sets *has_dir, a file name (0x01)
 * replaces raw, an attribute (0x40) sets *attr. Returns where they end, 0 when
 * one is broken. */
static size_t walk_ext(const uint8_t *p, size_t at, size_t size, size_t limit, char *raw,
                       size_t raw_cap, int *has_dir, uint8_t *attr)
{
    /* A size counts the type byte, the data and the two-byte size of the next header, so 3 is the
       least and a 12-character name has size 15. A next size of zero ends the chain. */
    while (size) {
        if (size < 3 || at + size > limit)
            return 0;
        if (p[at] == 0x02)
            *has_dir = 1;
        /* A name too long for raw is passed over, leaving raw as it was. */
        if (p[at] == 0x01 && size - 3 < raw_cap) {
            memcpy(raw, p + at + 1, size - 3);
            raw[size - 3] = 0;
        }
        if (p[at] == 0x40 && size >= 4)
            *attr = p[at + 1];
        at += size;
        /* The next size is the last two bytes of the header just passed, which the bounds check
           above has already covered. */
        size = u16(p + at - 2);
    }
    return at;
}

/* Reads one header; fills m and returns the bytes of header plus data, 0 at
 * the end marker, -1 for a header that is broken or unsafe to extract. */
static long parse(const uint8_t *p, size_t n, member_t *m)
{
    size_t hdr, nl, ext_at, size;
    int level, has_dir = 0;
    const uint8_t *name;
    char raw[256];

    /* Running out of bytes exactly between members counts as the end too, so a missing end marker
       is accepted. */
    if (n == 0 || p[0] == 0)
        return 0;
    if (n < 24 || p[2] != '-' || p[3] != 'l' || p[6] != '-')
        return -1;
    level = p[20];
    m->usize = u32(p + 11);
    if (level == 0 || level == 1) {
        unsigned sum = 0;
        size_t i, s = p[0];
        if (n < 2 + s)
            return -1;
        /* The checksum is the low byte of the sum of everything after the first two bytes. */
        for (i = 2; i < 2 + s; i++)
            sum += p[i];
        if ((uint8_t)sum != p[1])
            return -1;
        nl = p[21];
        /* 22 fixed bytes, the name and a two-byte CRC must fit; level 1 needs three bytes more,
           the last two being the first extended header's size. With a 10-character name a level 1
           header is thus at least 37 bytes, s at least 35. */
        if (24 + nl + (level ? 3 : 0) > 2 + s)
            return -1;
        name = p + 22;
        memcpy(raw, name, nl);
        raw[nl] = 0;
        m->crc = u16(p + 22 + nl);
        m->time = u16(p + 15);
        m->date = u16(p + 17);
        m->attr = p[19];
        m->unix_stamp = 0;
        hdr = 2 + s;
        m->csize = u32(p + 7);
        if (level == 1) {
            size = u16(p + s);
            ext_at = hdr;
            ext_at = walk_ext(p, ext_at, size, n, raw, sizeof raw, &has_dir, &m->attr);
            if (ext_at == 0)
                return -1;
            /* At level 1 the stored size also counts the extended headers: 1040 with 40 bytes of
               them leaves 1000 bytes of data. Checking first keeps the subtraction from wrapping. */
            if (m->csize < ext_at - hdr)
                return -1;
            m->csize -= (uint32_t)(ext_at - hdr);
            hdr = ext_at;
        }
    } else if (level == 2) {
        hdr = u16(p);
        /* 26 bytes are the fixed fields up to and including the first extended header's size. Here
           the extended headers lie within hdr, so hdr is their limit and csize needs no
           correction. */
        if (hdr < 26 || n < hdr)
            return -1;
        m->csize = u32(p + 7);
        m->unix_time = u32(p + 15);
        m->unix_stamp = 1;
        m->crc = u16(p + 21);
        m->attr = 0x20;
        /* At level 2 the name comes only from an extended header; without one it stays empty and
           valid83 refuses it. */
        raw[0] = 0;
        size = u16(p + 24);
        ext_at = 26;
        ext_at = walk_ext(p, ext_at, size, hdr, raw, sizeof raw, &has_dir, &m->attr);
        if (ext_at == 0)
            return -1;
    } else {
        say("Unknown header level", 0, 0);
        return -1;
    }
    /* Each branch has made sure that hdr is no more than n, so the subtraction cannot wrap. */
    if (n - hdr < m->csize)
        return -1;
    m->data = p + hdr;
    /* Method names are never spelt out whole here: an extractor that scans
     * this program for its archive must not take a string of ours for it. */
    m->bits = -1;
    if (p[4] == 'h')
        switch (p[5]) {
        case '0': m->bits = 0; break;
        case '4': m->bits = 12; break;
        case '5': m->bits = 13; break;
        case '6': m->bits = 15; break;
        case '7': m->bits = 16; break;
        default: break;
        }
    if (m->bits < 0) {
        say(raw, ": unknown method", 0);
        return -1;
    }
    if (has_dir || strchr(raw, '\\') || strchr(raw, '/')) {
        say(raw, ": has a directory part", 0);
        return -1;
    }
    /* Must come before the strcpy, as name holds 12 characters and the terminator. */
    if (strlen(raw) > 12) {
        say(raw, ": is not a valid DOS 8.3 name", 0);
        return -1;
    }
    {
        char *q;
        strcpy(m->name, raw);
        for (q = m->name; *q; q++)
            if (*q >= 'a' && *q <= 'z')
                *q = (char)(*q - 32);
    }
    if (!strcmp(m->name, "..") || !strcmp(m->name, ".") || !valid83(m->name)) {
        say(raw, ": is not a valid DOS 8.3 name", 0);
        return -1;
    }
    to_utf8(m->name, m->host);
    return (long)(hdr + m->csize);
}

/* The caller gets the buffer and never frees it, since members point into it. A read that stops
   early gives a smaller *n. */
static uint8_t *read_self(size_t *n)
{
    int fd = open("/proc/self/exe", O_RDONLY);
    struct stat st;
    uint8_t *buf;
    size_t got = 0;
    if (fd < 0 || fstat(fd, &st) != 0)
        return NULL;
    buf = malloc((size_t)st.st_size + 1);
    while (buf && got < (size_t)st.st_size) {
        ssize_t k = read(fd, buf + got, (size_t)st.st_size - got);
        if (k <= 0)
            break;
        got += (size_t)k;
    }
    close(fd);
    *n = got;
    return buf;
}

/* An existing entry of the same DOS name keeps its host name. */
static void host_name_in_cwd(member_t *m)
{
    DIR *d = opendir(".");
    struct dirent *e;
    if (!d)
        return;
    while ((e = readdir(d)) != NULL) {
        /* Without a setlocale call only ASCII letters match regardless of case: an existing
           readme.txt is the target for README.TXT, but accented letters must agree exactly. */
        if (strlen(e->d_name) < sizeof m->host && !strcasecmp(e->d_name, m->host)) {
            strcpy(m->host, e->d_name);
            break;
        }
    }
    closedir(d);
}

static void remove_temps(int upto)
{
    int i;
    for (i = 0; i < upto; i++)
        if (members[i].temp[0])
            unlink(members[i].temp);
}

static int write_member(member_t *m, int i)
{
    struct tm tm;
    struct timespec ts[2];
    size_t done = 0;
    int fd;

    snprintf(m->temp, sizeof m->temp, ".sfx-%d-%d.tmp", (int)getpid(), i);
    /* O_EXCL refuses a name already in use, and clearing temp on failure keeps remove_temps from
       deleting a file that is not ours. */
    fd = open(m->temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        m->temp[0] = 0;
        return -1;
    }
    while (done < m->usize) {
        ssize_t k = write(fd, m->out + done, m->usize - done);
        if (k <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)k;
    }
    /* The data is flushed to disk before main may rename the file over an old one. */
    if (fsync(fd) != 0 || close(fd) != 0)
        return -1;
    memset(&tm, 0, sizeof tm);
    if (m->unix_stamp) {
        ts[1].tv_sec = (time_t)m->unix_time;
    } else {
        /* DOS counts years from 1980, struct tm from 1900, and months from 1 against 0: 0x5A21
           splits into 45, 1 and 1, which is 1 January 2025. Seconds are stored halved, so 29 means
           58. */
        tm.tm_year = (m->date >> 9) + 80;
        tm.tm_mon = ((m->date >> 5) & 15) - 1;
        tm.tm_mday = m->date & 31;
        tm.tm_hour = m->time >> 11;
        tm.tm_min = (m->time >> 5) & 63;
        tm.tm_sec = (m->time & 31) * 2;
        /* Lets mktime work out whether summer time applied on that date, as the stamp is local
           time. */
        tm.tm_isdst = -1;
        ts[1].tv_sec = mktime(&tm);
    }
    ts[1].tv_nsec = 0;
    ts[0] = ts[1];
    if (utimensat(AT_FDCWD, m->temp, ts, 0) != 0)
        return -1;
    if ((m->attr & 1) && chmod(m->temp, 0444) != 0)
        return -1;
    return 0;
}

int main(void)
{
    size_t n = 0, off, len, pos;
    uint8_t *self = read_self(&n);
    int i, j;

    if (!self || n < 16 || memcmp(self + n - 8, magic, 8) != 0) {
        say("No archive is attached to this program", 0, 0);
        return 2;
    }
    off = u32(self + n - 16);
    len = u32(self + n - 12);
    /* Compared by subtraction so that large values cannot overflow: with n 50000 and off 40000,
       len may be at most 9984. */
    if (off > n - 16 || len > n - 16 - off) {
        say("The attached archive is damaged", 0, 0);
        return 2;
    }
    for (pos = 0;;) {
        long used;
        /* Checked before parse, which writes straight into members[count]. */
        if (count == MAX_MEMBERS) {
            say("Too many members", 0, 0);
            return 2;
        }
        used = parse(self + off + pos, len - pos, &members[count]);
        if (used < 0) {
            say("The attached archive is damaged or unsafe; nothing extracted", 0, 0);
            return 2;
        }
        if (used == 0)
            break;
        for (j = 0; j < count; j++) {
            /* Names are upper-cased by then, so a.txt and A.TXT collide; otherwise the later one
               would replace the earlier when renamed. */
            if (!strcmp(members[j].name, members[count].name)) {
                say(members[count].name, ": collides with another member; nothing extracted", 0);
                return 2;
            }
        }
        pos += (size_t)used;
        count++;
    }
    /* Everything decoded and checked before the first file is written. */
    for (i = 0; i < count; i++) {
        member_t *m = &members[i];
        /* One byte for an empty member, because malloc(0) may return NULL and would look like a
           lack of memory. */
        m->out = malloc(m->usize ? m->usize : 1);
        if (!m->out) {
            say(m->name, ": out of memory", 0);
            return 2;
        }
        if (m->bits == 0) {
            /* The copy below reads usize bytes from data, where only csize are known to be
               present. */
            if (m->csize != m->usize) {
                say(m->name, ": damaged", 0);
                return 2;
            }
            memcpy(m->out, m->data, m->usize);
        } else if (lh_decode(m->data, m->csize, (unsigned)m->bits, m->out, m->usize) != LH_OK) {
            say(m->name, ": CRC error; nothing extracted", 0);
            return 1;
        }
        if (lh_crc16(0, m->out, m->usize) != m->crc) {
            say(m->name, ": CRC error; nothing extracted", 0);
            return 1;
        }
    }
    for (i = 0; i < count; i++) {
        struct stat st;
        host_name_in_cwd(&members[i]);
        /* rename needs write permission on the directory, not on the file, so it would replace a
           read-only file without complaint; hence the check. The host name must be settled first. */
        if (stat(members[i].host, &st) == 0 && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))) {
            say(members[i].name, ": a read-only file or a directory is in the way; nothing extracted", 0);
            return 2;
        }
    }
    for (i = 0; i < count; i++) {
        if (write_member(&members[i], i) != 0) {
            say(members[i].name, ": cannot be written; nothing extracted", 0);
            /* i + 1 takes in the member that failed, whose temporary file may be partly written. */
            remove_temps(i + 1);
            return 2;
        }
    }
    for (i = 0; i < count; i++) {
        /* The temporary file is in the same directory, so this is a plain rename that replaces an
           existing file in one step. */
        if (rename(members[i].temp, members[i].host) != 0) {
            say(members[i].name, ": cannot be written", 0);
            /* Members already renamed have an empty temp, so only the remaining temporary files
               go. */
            remove_temps(count);
            return 2;
        }
        members[i].temp[0] = 0;
        say("Extracted: ", members[i].name, 0);
    }
    return 0;
}
