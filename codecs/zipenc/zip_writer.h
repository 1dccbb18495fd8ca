// Writes ZIP archives the way a DOS packer does: MS-DOS host, DOS date and
// time, the DOS attribute byte, no extra fields, no data descriptors.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zipenc {

// A member ready to be written: its data already compressed (or stored).
struct PackedMember {
    std::string name;        // code page 437 bytes, written as they are
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint8_t attr = 0x20;     // DOS attribute byte (0x01 read-only, 0x20 archive)
    bool text = false;       // sets the "text" bit of the internal attributes
    uint16_t method = 8;     // 8 deflate, 0 stored
    uint32_t crc = 0;
    uint32_t size = 0;       // uncompressed
    std::vector<uint8_t> payload;
};

// Where archive bytes go. Write appends; Patch writes over bytes already
// written (later writes still append); Cut drops everything from `size` on,
// and later writes go there. Each returns 0 or the caller's error code, which
// the writer hands back unchanged.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual int Write(const uint8_t* data, size_t size) = 0;
    virtual int Patch(uint64_t at, const uint8_t* data, size_t size) = 0;
    virtual int Cut(uint64_t size) = 0;
};

class ByteVectorSink : public ByteSink {
public:
    int Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return 0;
    }
    int Patch(uint64_t at, const uint8_t* data, size_t size) override {
        std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return 0;
    }
    int Cut(uint64_t size) override {
        bytes.resize(static_cast<size_t>(size));
        return 0;
    }
    std::vector<uint8_t> bytes;
};

// The fields of a member that are known before its data.
struct MemberHeader {
    std::string name;    // code page 437 bytes, written as they are
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint8_t attr = 0x20;  // DOS attribute byte (0x01 read-only, 0x20 archive)
};

// Streams members to a sink, then the central directory and end record.
// A member is Begin, its data through Payload, then End, which fills in its
// local header; its data never has to be held whole.
class ZipWriter {
public:
    // Errors of the writer itself (sink errors are passed through as given).
    static constexpr int kTooBig = -1;  // beyond what a ZIP without Zip64 holds

    explicit ZipWriter(ByteSink& sink) : sink_(sink) {}
    int Begin(const MemberHeader& h);
    int Payload(const uint8_t* data, size_t size);
    uint64_t PayloadSize() const { return payload_; }
    // Drops the current member's data written so far, to write it again
    // (stored, when deflate did not shrink it).
    int Restart();
    // `size` is the uncompressed size; the data written is the compressed.
    int End(uint16_t method, uint32_t crc, uint32_t size, bool text);
    int Add(const PackedMember& m);  // a whole member at once
    int Finish();

private:
    struct Entry {
        std::string name;
        uint16_t dosTime, dosDate, method, flags, needed;
        uint8_t attr;
        bool text;
        uint32_t crc, csize, usize, offset;
    };
    ByteSink& sink_;
    std::vector<Entry> entries_;
    Entry open_{};
    bool inMember_ = false;
    uint64_t offset_ = 0;   // where the current member's header is, or the end
    uint64_t payload_ = 0;  // its data written so far
};

// CRC-32 of ZIP (reflected 0xEDB88320).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The text bit as DOS packers set it: no control bytes but the usual ones.
bool LooksLikeText(const uint8_t* data, size_t size);

}  // namespace zipenc
