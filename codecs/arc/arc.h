// ARC and PAK archives: the container and every packing method (1-11), read
// from a codec::Input and written to a codec::Output in small pieces, so that
// memory stays the same whatever an archive holds or declares. No file, clock
// or console access here; the programs own the streams and decide what to do
// with members. Entry points on bytes in memory remain, as thin wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/crc16/crc16.h"
#include "codecs/stream/stream.h"

namespace arc {

enum class Status {
    Ok,
    NotArchive,     // no member header where one must be
    Truncated,      // a header or member data runs past the end of the archive
    UnknownMethod,  // method byte this reader does not expand
    BadData,        // the packed stream is inconsistent (tree, code, header byte)
    BadSize,        // expanded length differs from the header
    BadCrc,         // expanded data does not match the header's CRC-16
    ReadError,      // the input failed
    WriteError,     // the output refused bytes (the caller knows why)
};

// A short lower-case phrase for messages ("bad CRC", "unknown method").
const char* StatusText(Status s);

// The shared CRC-16 under the name this codec's callers know.
inline uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0) {
    return codec::Crc16(data, size, crc);
}

struct Member {
    std::string name;       // stored bytes up to the NUL, code page 437, not checked
    uint8_t method = 0;
    uint32_t packed_size = 0;
    uint32_t size = 0;      // original size; for method 1 the header has none and it is packed_size
    uint16_t date = 0;      // DOS packed date and time, as stored
    uint16_t time = 0;
    uint16_t crc = 0;
    uint64_t header_offset = 0;
    uint64_t data_offset = 0; // into the archive
};

// Highest method of plain ARC; PAK adds crushed (10) and distilled (11).
constexpr uint8_t kLastArcMethod = 9;
constexpr uint8_t kLastPakMethod = 11;

// Member headers read one after another. The first header may sit behind a
// few bytes of something else (a self-unpacking stub); it is looked for up to
// 64 KiB in. Reading ends at the end marker (1A 00; whatever follows, such as
// PAK's extended records, is ignored) or exactly at the end of the input.
// Methods are not judged here.
class Directory {
public:
    explicit Directory(codec::Input& in);
    // The next member, or Ok with `end` set after the last. A failure is
    // returned again on every later call. UnknownMethod (a Spark header)
    // still fills `m`, for the message; reading cannot go past it.
    Status Next(Member& m, bool& end);
    // Once Next has said `end`: where the first header starts, and where
    // the archive ends (past its end marker, or after its last member).
    // Bytes before the one and from the other on belong to no member.
    uint64_t start() const { return start_; }
    uint64_t end() const { return pos_; }

private:
    Status Start();
    codec::Input& in_;
    uint64_t start_ = 0, pos_ = 0;
    uint64_t count_ = 0;
    bool started_ = false, done_ = false;
    Status status_ = Status::Ok;
};

// Where a whole archive lies in its input, as Directory found it.
struct Extent {
    uint64_t start = 0;  // the first header: a self-unpacking program may precede it
    uint64_t end = 0;    // past the end marker; PAK's extended records may follow it
};

// Every member header of an archive, through Directory; `members` holds what
// was read before a failure (an UnknownMethod header included). `extent`,
// when given, is filled on Ok.
Status ReadDirectory(codec::Input& in, std::vector<Member>& members, Extent* extent = nullptr);
Status ReadDirectory(const uint8_t* data, size_t size, std::vector<Member>& members,
                     Extent* extent = nullptr);

// What a stream expanded to.
struct Expanded {
    uint64_t size = 0;
    uint16_t crc = 0;  // CRC-16 of the bytes written
};

// Expands one packed stream, read in order from `packed`, by its method into
// `out`. Output stops at `size` bytes, so a stream that ends without its end
// code, or carries padding, still yields its data. Does not judge length or
// CRC (see Extract); `got` tells them. Buffers are fixed in size: nothing
// here grows with `size` or the packed length.
Status Expand(uint8_t method, codec::Reader& packed, uint32_t size, codec::Output& out,
              Expanded* got = nullptr);
// The same on bytes in memory; `out` is replaced.
Status Expand(uint8_t method, const uint8_t* packed, size_t packed_size, uint32_t size,
              std::vector<uint8_t>& out);

// Expands a member read by Directory from the same input into `out` and
// checks its length (BadSize when it yields less than it declares) and
// CRC-16. `last_method` is the highest method the caller accepts. The bytes
// reach `out` before the checks: a caller writes them somewhere it can drop.
Status Extract(codec::Input& archive, const Member& m, uint8_t last_method, codec::Output& out);
Status Extract(const uint8_t* archive, size_t archive_size, const Member& m, uint8_t last_method,
               std::vector<uint8_t>& out);

}  // namespace arc
