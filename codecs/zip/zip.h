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

    // DOS attribute byte (read-only 0x01, hidden 0x02, system 0x04,
    // directory 0x10, archive 0x20), also for archives made on Unix.
    uint8_t DosAttributes() const;
};

struct Archive {
    std::vector<Member> members;  // in central-directory order
    std::vector<uint8_t> comment;
    uint64_t prefix_size = 0;     // bytes in front of the archive (a self-extractor stub)
};

struct Status {
    Result result = Result::kOk;
    std::string message;  // empty on success; names the record or member otherwise
    bool ok() const { return result == Result::kOk; }
};

// Reads the central directory and checks every member's local header and data
// bounds, and that no two members' local records overlap. Refuses multi-disk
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
