// Helpers for the ZIP decoder tests: a small ZIP writer for hostile
// archives, and MD5 for the vector checksums.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/bytes.h"
#include "support/checksums.h"

namespace ziptest {

using support::BitWriter;
using support::Bytes;
using support::Put16;
using support::Put32;
using support::ToBytes;

struct Entry {
    std::string name;
    Bytes data;             // stored as is; `payload` overrides it when set
    Bytes payload;          // compressed bytes when method != 0
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t time = 0x6000;  // 12:00:00
    uint16_t date = 0x16C1;  // 1991-06-01
    uint32_t external_attr = 0x20;
    bool descriptor = false;  // write sizes and CRC after the data (flag bit 3)
    uint64_t declared = 0;    // the size the central directory gives, if not 0 (zip64 above 32 bits)
    int same_data_as = -1;    // no local record: the central entry points at that entry's
    std::string comment;      // the member's own, in the central directory
};

uint32_t Crc32(const Bytes& data);

// A stored member of that name and text.
inline Entry Stored(const std::string& name, const std::string& text) {
    Entry e;
    e.name = name;
    e.data = ToBytes(text);
    return e;
}

// A plain single-disk archive; offsets are exact.
Bytes MakeZip(const std::vector<Entry>& entries, const std::string& comment = "");

std::string Md5Hex(const Bytes& data);

// An implode stream with flat trees (every code the same length), so that
// symbol s of n has code n - 1 - s: longer codes, then higher symbols, take
// the low values.
struct Op {
    int literal;  // -1 for a match
    size_t dist, len;
};
Bytes Imploded(const std::vector<Op>& ops, bool big, bool lit_tree, int min_match);
// What those operations produce; distances before the start give zeros.
Bytes Expand(const std::vector<Op>& ops);

// One extracted member in the vectors' checksum list.
using Expected = support::MemberSum;
using support::LoadChecksums;

// The *.zip files of a folder, sorted; empty when it is absent.
std::vector<std::string> ZipVectors(const std::string& dir);

// Raw deflate with zlib at the given level and strategy.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy = 0);

}  // namespace ziptest

namespace ziptest {

// Archives of the shapes that mislead an end-record search, made from sound
// ones. Offsets are found by the records themselves, never assumed.

// n bytes of a program in front; with counted, every offset counts them (as
// a self-extractor's packer writes them), else the archive is left as made.
Bytes WithProgramInFront(const Bytes& zip, size_t n, bool counted);
// outer's comment holds inner whole, and the comment's length is declared
// `missing` bytes longer than the file holds (a cut end record).
Bytes WithArchiveInComment(const std::vector<Entry>& outer, const Bytes& inner, size_t missing = 0);
// A comment that holds a second directory of the first member and an end
// record for it, both with exact offsets: two end records fit the file.
Bytes WithSecondDirectory(const std::vector<Entry>& entries);

}  // namespace ziptest
