// Reading ZIP archives: the container and every method that old archives use
// (stored, shrunk, reduced 1-4, imploded, deflated, deflate64). Reads from a
// codec::Input and decodes each member to a codec::Output through bounded
// buffers; the in-memory forms are thin wrappers. Never takes paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/stream/stream.h"

namespace zip {

enum class Result {
    kOk,
    kCrcMismatch,  // the data decoded to the right size but its CRC-32 differs
    kBadData,      // a compressed stream is damaged
    kTruncated,    // the file ends before a record or a member's data does
    kBadArchive,   // records damaged, or lengths and offsets that do not fit
    kNotZip,       // no end-of-central-directory record
    kAmbiguous,    // more than one end record fits the file exactly: two archives in one
    kMultiDisk,    // spanned or split archives are refused
    kEncrypted,    // encrypted members are refused
    kUnsupported,  // a compression method we have no decoder for
    kWrongSize,    // the data decodes to more or fewer bytes than recorded
    kReadError,    // the archive could not be read (a device error)
    kWriteError,   // the Output refused the decoded bytes
};

const char* ResultName(Result r);

enum Method : uint16_t {
    kStored = 0,
    kShrunk = 1,
    kReduced1 = 2,
    kReduced4 = 5,
    kImploded = 6,
    kDeflated = 8,
    kDeflate64 = 9,
};

struct Member {
    std::vector<uint8_t> name;  // as stored: code page 437, or UTF-8 when name_is_utf8
    bool name_is_utf8 = false;  // general-purpose flag bit 11
    // An Info-ZIP Unicode Path field (0x7075, version 1) in the central
    // directory, which other readers show in place of name: its UTF-8 name.
    bool has_unicode_path = false;
    std::vector<uint8_t> unicode_path;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t internal_attr = 0;
    uint32_t external_attr = 0;
    uint64_t local_header_offset = 0;  // as recorded, before any prefix adjustment
    uint64_t data_offset = 0;          // where the compressed bytes start in the input
    std::vector<uint8_t> comment;      // the member's own comment, from the central directory

    // DOS attribute byte (read-only 0x01, hidden 0x02, system 0x04, volume
    // 0x08, directory 0x10, archive 0x20), also for archives made on Unix.
    // Hosts that keep no DOS attributes may leave the low byte all ones,
    // which means nothing.
    uint8_t DosAttributes() const;
};

// Bytes of the file, [start, end).
struct Range {
    uint64_t start = 0, end = 0;
    uint64_t size() const { return end - start; }
};

struct Archive {
    std::vector<Member> members;  // in central-directory order, counted from the directory itself
    std::vector<uint8_t> comment; // the end record's, as far as the file holds it
    uint64_t file_size = 0;
    uint64_t end_at = 0;  // where the end record (not the zip64 one) starts
    // How much every recorded offset is short of where its record lies: a
    // self-extractor's program put in front of an archive made without it.
    uint64_t prefix_size = 0;
    // The bytes that no member (local header, data, descriptor), the central
    // directory or the end records account for, in file order: a program in
    // front, bytes after the end, gaps in between.
    std::vector<Range> outside;
    // No end record fits the file exactly (its comment reaches the end, its
    // directory is where it says and ends where it begins); the members are
    // those of the nearest one that is consistent. Extractable with a
    // warning; nothing should be given up on the strength of it.
    bool damaged = false;
    std::string damage;  // what does not fit, in words, when damaged
};

struct Status {
    Result result = Result::kOk;
    std::string message;  // empty on success; names the record or member otherwise
    bool ok() const { return result == Result::kOk; }
};

// Finds the archive's end record, reads the central directory and checks every
// member's local header and data bounds, and that no two members' local
// records overlap. The end record is the one whose comment reaches the end of
// the file and whose directory lies exactly where it says (a whole directory
// shifted by a program in front counts when no other end record is
// consistent); more than one such is kAmbiguous; none, the nearest consistent
// one, marked damaged. Refuses multi-disk
// archives and ones whose central directory is encrypted; encrypted members
// and unknown methods are listed here and refused by ExtractMember. Memory
// follows the entries found, never a size the archive declares.
Status ReadArchive(codec::Input& in, Archive& out);
Status ReadArchive(const uint8_t* data, size_t size, Archive& out);

// Decodes one member of the input ReadArchive read to out, and checks its size
// and CRC-32. The bytes reach out before the CRC is known: on failure the
// caller discards what out received.
Status ExtractMember(codec::Input& in, const Member& member, codec::Output& out);
// The same into memory: out is the member's bytes, or empty on failure.
Status ExtractMember(const uint8_t* data, size_t size, const Member& member,
                     std::vector<uint8_t>& out);

// CRC-32 as ZIP uses it (reflected 0xEDB88320, pre- and post-inverted).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace zip
