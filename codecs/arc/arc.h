// ARC and PAK archives: the container and every packing method (1-11), on
// bytes held in memory. No file, clock or console access here; the programs
// that use it own the archive buffer and decide what to do with members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arc {

enum class Status {
    Ok,
    NotArchive,     // no member header where one must be
    Truncated,      // a header or member data runs past the end of the archive
    UnknownMethod,  // method byte this reader does not expand
    BadData,        // the packed stream is inconsistent (tree, code, header byte)
    BadSize,        // expanded length differs from the header
    BadCrc,         // expanded data does not match the header's CRC-16
};

// A short lower-case phrase for messages ("bad CRC", "unknown method").
const char* StatusText(Status s);

// CRC-16/ARC (reflected 0xA001, initial 0, no final xor); pass the previous
// value to continue over several buffers.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

struct Member {
    std::string name;       // stored bytes up to the NUL, code page 437, not checked
    uint8_t method = 0;
    uint32_t packed_size = 0;
    uint32_t size = 0;      // original size; for method 1 the header has none and it is packed_size
    uint16_t date = 0;      // DOS packed date and time, as stored
    uint16_t time = 0;
    uint16_t crc = 0;
    size_t header_offset = 0;
    size_t data_offset = 0; // into the archive buffer
};

// Highest method of plain ARC; PAK adds crushed (10) and distilled (11).
constexpr uint8_t kLastArcMethod = 9;
constexpr uint8_t kLastPakMethod = 11;

// Reads every member header of an archive. The first header may sit behind a
// few bytes of something else (a self-unpacking stub); it is looked for up to
// 64 KiB in. Reading ends at the end marker (1A 00; whatever follows, such as
// PAK's extended records, is ignored) or exactly at the end of the buffer.
// Methods are not judged here; `members` holds what was read before a failure.
Status ReadDirectory(const uint8_t* data, size_t size, std::vector<Member>& members);

// Expands one packed stream by its method. Output stops at `size` bytes, so a
// stream that ends without its end code, or carries padding, still yields its
// data; `out` is replaced. Does not check length or CRC (see Extract).
Status Expand(uint8_t method, const uint8_t* packed, size_t packed_size, uint32_t size,
              std::vector<uint8_t>& out);

// Expands a member read by ReadDirectory from the same buffer and checks its
// length and CRC-16. `last_method` is the highest method the caller accepts.
Status Extract(const uint8_t* archive, size_t archive_size, const Member& m,
               uint8_t last_method, std::vector<uint8_t>& out);

}  // namespace arc
