// LZH archives in memory: member headers (levels 0, 1, 2 read; level 1
// written), -lh0-/-lh4-..-lh7- decoding and -lh5- encoding. Bytes in, bytes
// out; no files, no clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lzh {

enum class Status { Ok, End, Truncated, Corrupt, Unsupported, CrcError };
const char* status_text(Status s);

uint16_t crc16(const uint8_t* p, size_t n, uint16_t crc = 0);

struct Member {
    std::string name;      // file name bytes (code page 437 at DOS levels)
    std::string dir;       // directory part, '\\' separated, "" when none
    std::string method;    // "-lh5-" etc.
    uint32_t csize = 0;    // compressed data bytes
    uint32_t usize = 0;
    uint16_t dos_time = 0, dos_date = 0;  // valid when !has_unix_time
    uint32_t unix_time = 0;               // level 2 headers
    bool has_unix_time = false;
    uint8_t attr = 0x20;
    uint16_t crc = 0;      // CRC-16 of the original bytes
    uint8_t level = 1;
    uint8_t os = 'M';
    size_t header_offset = 0;  // where the header starts in the archive
    size_t data_offset = 0;    // where the compressed data starts
};

// Parses the header at p[0..n). End when p[0] is the end-of-archive zero
// (or n == 0). On Ok, m.header_offset/data_offset are relative to p and
// *total is header plus data length.
Status read_header(const uint8_t* p, size_t n, Member& m, size_t* total);

// Lists every member of an archive that starts at `start`. Stops at the end
// marker or at the end of the bytes; offsets are relative to data.
Status list_members(const uint8_t* data, size_t n, std::vector<Member>& out,
                    size_t start = 0);

// Where an archive appended to a program starts: the first offset within
// `limit` bytes holding a header that parses. Returns n when there is none.
size_t find_archive(const uint8_t* data, size_t n, size_t limit = 256 * 1024);

// Decodes one member and checks its size and CRC. -lhd- yields nothing.
Status decode_member(const uint8_t* archive, size_t n, const Member& m,
                     std::vector<uint8_t>& out);

// Raw -lh5- stream for the given bytes (empty for empty input). Up to
// `threads` threads share the work; the stream is the same for any count.
std::vector<uint8_t> encode_lh5(const uint8_t* p, size_t n, unsigned threads = 1);

// The same stream made in independent pieces, for callers that keep their
// own threads busy: run() each region once, in any order and on any
// threads, then finish() once. `p` must outlive the job.
class Lh5Job {
public:
    Lh5Job(const uint8_t* p, size_t n);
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
