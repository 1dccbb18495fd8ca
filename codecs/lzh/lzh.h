// LZH archives: member headers (levels 0 to 3 read; level 1 written),
// -lh0-/-lh4-..-lh7- decoding and -lh5- encoding, on bytes in memory or on
// the codec streams (an archive read where it lies, output as it is made,
// memory a window and a few buffers). No files, no clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/crc16/crc16.h"
#include "codecs/stream/stream.h"

namespace lzh {

// IoError: the input could not be read or the output refused the bytes.
// NotArchive: no header and no lone end mark where the archive starts (an
// empty file, or a 0 byte with more after it). BytesAfterEnd: the archive
// reads whole, but its end mark is not the last byte of the input.
enum class Status {
    Ok, End, Truncated, Corrupt, Unsupported, CrcError, IoError, NotArchive, BytesAfterEnd
};
const char* status_text(Status s);

// The shared CRC-16 under the name this codec's callers know.
inline uint16_t crc16(const uint8_t* p, size_t n, uint16_t crc = 0) { return codec::Crc16(p, n, crc); }

struct Member {
    std::string name;      // file name bytes (code page 437 at DOS levels)
    std::string dir;       // directory part, '\\' separated, "" when none
    std::string method;    // "-lh5-" etc.
    uint32_t csize = 0;    // compressed data bytes
    uint32_t usize = 0;
    uint16_t dos_time = 0, dos_date = 0;  // valid when !has_unix_time
    uint32_t unix_time = 0;               // level 2 and 3 headers
    bool has_unix_time = false;
    uint8_t attr = 0x20;
    uint16_t crc = 0;      // CRC-16 of the original bytes
    uint8_t level = 1;
    uint8_t os = 'M';
    size_t header_offset = 0;  // where the header starts in the archive
    size_t data_offset = 0;    // where the compressed data starts
};

// Parses the header alone at p[0..n): Truncated only when the header itself
// is cut. On Ok, *header_len is where the data starts (= m.data_offset).
Status parse_header(const uint8_t* p, size_t n, Member& m, size_t* header_len);

// Where the archive read by list_members lies in its input.
struct Extent {
    uint64_t start = 0;     // its first header (or end mark)
    uint64_t end = 0;       // just past its end mark, or its last member
    bool end_mark = false;  // false: the input ends right after a member
};

// The one reading of an archive, for every program and the proof. An
// archive is a run of member headers, each followed by its data, closed by a
// lone 0 byte that is the last byte of the input; a lone 0 byte is the empty
// archive. An input that ends right after a member, without the end mark, is
// read as ending there. Every member is listed even when the answer is
// BytesAfterEnd, so that a caller can say what it passes over; `extent`,
// when given, is filled on Ok and on BytesAfterEnd. Offsets are from the
// start of the input.
Status list_members(const uint8_t* data, size_t n, std::vector<Member>& out,
                    size_t start = 0, Extent* extent = nullptr);

// Where an archive appended to a program starts: the first offset within
// `limit` bytes holding a header that parses. Returns n when there is none.
size_t find_archive(const uint8_t* data, size_t n, size_t limit = 256 * 1024);

// Decodes one member and checks its size and CRC. -lhd- yields nothing.
Status decode_member(const uint8_t* archive, size_t n, const Member& m,
                     std::vector<uint8_t>& out);

// --- Streams ----------------------------------------------------------------
// The same on a codec::Input; offsets are from the start of `in`. The data
// must lie within in.Size(); an Input that fails gives IoError.
// read_header: End when the byte at `at` is 0 or `at` is the end of input.
Status read_header(codec::Input& in, uint64_t at, Member& m, uint64_t* total);
Status list_members(codec::Input& in, std::vector<Member>& out, uint64_t start = 0,
                    Extent* extent = nullptr);
uint64_t find_archive(codec::Input& in, uint64_t limit = 256 * 1024);  // Size() when none

// Decodes one member into `out` as it goes, checking size and CRC: Corrupt
// or CrcError may come after bytes were written, so the caller writes to
// something it can throw away. Memory: the window and two 64 KiB buffers.
Status decode_member(codec::Input& in, const Member& m, codec::Output& out);

// --- -lh5- encoding -----------------------------------------------------------
// Every -lh5- stream made here ends so that a reader that looks ahead by a
// table step (up to 10 bits) at each symbol finds those bits inside the
// stream, while a reader that wants the stream used to its last byte finds
// no byte left over: where the padding of the last byte falls short, the
// last token goes alone into a block of one-symbol tables.

// How hard to search: how many earlier places the match finder tries at each
// position (a tree's depth; for the lazy parse, a hash chain's length), the
// rounds of the optimal parse (each priced by the last one's codes; none: a
// lazy parse), how many times a block may be cut in two, and the length up to
// which the parse tries every shorter cut of a match (beyond it, only the
// whole match).
struct Lh5Effort {
    int depth;
    int rounds;
    int splits;
    int every;
};
inline constexpr Lh5Effort kLh5Most{256, 6, 9, 128};
inline constexpr Lh5Effort kLh5Middle{16, 3, 2, 32};
inline constexpr Lh5Effort kLh5Less{128, 0, 0, 16};

// The most effort whose time on `processors` stays within a single-threaded
// jlha's for the same files, and within zip -9's on many small archives.
// Processor time against jlha's, measured on 200 MB
// of text with a quarter of gzip data on a busy machine: most 4.7 times (0.985
// of its size), middle 3.7 (0.986), less 0.5 (0.998); on Debian's files most
// makes 0.966 of its size.
Lh5Effort lh5_effort_for(unsigned processors);

// Whether the parse takes its eight-lengths-at-once loop (where the processor
// has AVX2) or the plain one; the two must give the same streams, which tests
// check by switching. Returns whether the wide loop was in use.
bool lh5_use_wide_parse(bool wide);

// Raw -lh5- stream for the given bytes (empty for empty input). Up to
// `threads` threads share the work; the stream is the same for any count.
std::vector<uint8_t> encode_lh5(const uint8_t* p, size_t n, unsigned threads = 1, Lh5Effort effort = kLh5Most);

// A stream made region by region, each region from a bounded span of the
// member, so that a member of any size can be read in pieces and encoded on
// any threads. Region r of an n-byte member covers [r, r + 1) * kLh5Region
// (cut at n) and is encoded from the member's bytes [span.from, span.to):
// one window before it and one longest match after it.
constexpr uint64_t kLh5Region = 131070;
struct Lh5Span {
    uint64_t from, to;
};
uint64_t lh5_regions(uint64_t n);
Lh5Span lh5_span(uint64_t n, uint64_t r);

// A run of bits; the last byte holds the rest, from its high bit down. The
// last region of a stream may need `need` bits of padding after it; `safe`
// is the same region ending in the form that needs none.
struct Lh5Bits {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    unsigned need = 0;
    std::vector<uint8_t> safe;
    uint64_t safe_bits = 0;
};
// Region r from the bytes of lh5_span(n, r).
Lh5Bits encode_lh5_region(const uint8_t* span, uint64_t n, uint64_t r, Lh5Effort effort = kLh5Most);

// Joins regions, in order, into whole bytes.
class Lh5Joiner {
public:
    void add(const Lh5Bits& b);
    void finish();  // pads the last byte
    // Whole bytes made so far; the caller may take them away (swap, clear).
    std::vector<uint8_t>& bytes() { return out_; }

private:
    void append(const std::vector<uint8_t>& bytes, uint64_t bits);
    std::vector<uint8_t> out_;
    uint8_t cur_ = 0;  // pending bits, from the high bit down
    unsigned n_ = 0;
};

// The same stream made in independent pieces, for callers that keep their
// own threads busy: run() each region once, in any order and on any
// threads, then finish() once. `p` must outlive the job.
class Lh5Job {
public:
    Lh5Job(const uint8_t* p, size_t n, Lh5Effort effort = kLh5Most);
    ~Lh5Job();
    Lh5Job(Lh5Job&&) noexcept;
    Lh5Job& operator=(Lh5Job&&) noexcept;
    size_t regions() const;
    void run(size_t region);
    std::vector<uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Appends a level-1 header with OS 'M'; m.method, csize, usize, stamp,
// attr, crc and name are used, dir must be empty.
void write_header(std::vector<uint8_t>& out, const Member& m);

// Compresses `data` as -lh5-, or stores it as -lh0- when that is no larger,
// and appends header plus data. `m` supplies name, stamp and attribute; the
// rest is filled in.
void append_member(std::vector<uint8_t>& archive, Member m,
                   const uint8_t* data, size_t n);

// Same, with the -lh5- stream already made (encode_lh5 may run elsewhere).
void append_member(std::vector<uint8_t>& archive, Member m,
                   const uint8_t* data, size_t n,
                   const std::vector<uint8_t>& lh5);

}  // namespace lzh
