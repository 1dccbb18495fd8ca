// Every archive format behind one table: list an archive's members, decode
// one member to a codec::Output. Programs and the proof name a Format and
// never a codec; each format's own records and results stay in its folder
// and are turned into these here, the one place that knows both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/crc16/crc16.h"
#include "codecs/stream/stream.h"

namespace codec {

// kArc takes ARC's methods (1 to 9), kPak PAK's too (up to 11).
// kLzhProgram is an LZH archive appended to a self-extracting program.
enum class Format { kZip, kArc, kPak, kLzh, kLzhProgram };

// One member as its directory records it. Fields a format lacks keep their
// defaults.
struct Member {
    // The name as stored: code page 437 bytes, or UTF-8 where utf8 (ZIP).
    // LZH keeps its directory part apart, in dir ('\\' separated).
    std::string name;
    bool utf8 = false;
    // ZIP: the system "version made by" names (0 DOS, 3 Unix, ...), and an
    // Info-ZIP Unicode Path field's UTF-8 name, which other readers show
    // instead of name.
    uint8_t host = 0;
    bool has_unicode_path = false;
    std::string unicode_path;
    std::string dir;
    uint16_t method = 0;     // ZIP and ARC: the method number
    std::string method_id;   // LZH: "-lh5-" and the like; "-lhd-" is a directory entry
    uint16_t flags = 0;      // ZIP: the general-purpose flags
    uint64_t packed_size = 0;
    uint64_t size = 0;
    uint32_t crc = 0;        // ZIP: CRC-32; ARC and LZH: CRC-16 of the original bytes
    uint16_t date = 0, time = 0;  // DOS packed; LZH: unless has_unix_time
    uint32_t unix_time = 0;       // LZH header levels 2 and 3
    bool has_unix_time = false;
    // DOS attribute bits (read-only 0x01 ... archive 0x20) where the format
    // keeps them (ZIP, LZH; for ZIP also read from a Unix host's mode).
    uint8_t attr = 0;
    bool has_attr = false;
    std::vector<uint8_t> comment;  // ZIP: the member's own comment
    uint8_t level = 0, os = 0;     // LZH: header level and OS byte
    uint64_t header_offset = 0;    // where its record starts in the input
    uint64_t data_offset = 0;      // where its packed bytes start
};

// Bytes of the input, [start, end).
struct Range {
    uint64_t start = 0, end = 0;
    uint64_t size() const { return end - start; }
};

// An archive's directory, and where it lies in its input.
struct Listing {
    // In the archive's order. After a failure of ARC or LZH, the members read
    // before it (with kUnsupported from ARC, the header it stopped at last);
    // LZH lists them all with kBytesAfterEnd.
    std::vector<Member> members;
    // ARC and LZH: the first header (bytes before it are a program's), and
    // where the archive ends (past its end mark, or after its last member).
    uint64_t start = 0, end = 0;
    // ZIP: the end record's comment, where that record starts, and the bytes
    // no record accounts for (a program in front, gaps, bytes after the end).
    std::vector<uint8_t> comment;
    uint64_t end_record = 0;
    std::vector<Range> outside;
    // ZIP: no end record fits the file exactly; the members are those of the
    // nearest consistent one, and damage says what does not fit.
    bool damaged = false;
    std::string damage;
};

// Reads the directory of the archive in `in`, as the format's one reader does.
Status List(Format f, Input& in, Listing& out);

// Decodes a member that List gave for the same input into `out` and checks its
// size and CRC. The bytes reach out before the checks: a caller writes them
// somewhere it can drop.
Status Decode(Format f, Input& in, const Member& m, Output& out);

// Whether the format has a decoder for the member's method (PAK's methods are
// no ARC's).
bool Decodable(Format f, const Member& m);

// CRC-32 as ZIP records it (codec::Crc16 is ARC's and LZH's).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace codec
