#include "codecs/zipenc/zip_check.h"

#include <libdeflate.h>

#include <memory>
#include <vector>

#include "codecs/zipenc/zip_writer.h"

namespace zipenc {

namespace {

uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

}  // namespace

bool CheckArchive(const uint8_t* data, size_t size, std::string* why) {
    // Our archives carry no comment, so the end record is the last 22 bytes.
    if (size < 22 || Get32(data + size - 22) != 0x06054B50) return Fail(why, "no end record");
    const uint8_t* end = data + size - 22;
    uint32_t count = Get16(end + 10), cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    if (uint64_t{cdOffset} + cdSize != size - 22) return Fail(why, "central directory misplaced");
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return Fail(why, "out of memory");
    std::vector<uint8_t> buf;
    const uint8_t* cd = data + cdOffset;
    const uint8_t* cdEnd = cd + cdSize;
    for (uint32_t i = 0; i < count; i++) {
        if (cdEnd - cd < 46 || Get32(cd) != 0x02014B50) return Fail(why, "central header broken");
        uint32_t method = Get16(cd + 10), crc = Get32(cd + 16), csize = Get32(cd + 20), usize = Get32(cd + 24);
        uint32_t nameLen = Get16(cd + 28), extraLen = Get16(cd + 30), commentLen = Get16(cd + 32);
        uint32_t local = Get32(cd + 42);
        if (static_cast<size_t>(cdEnd - cd) < 46u + nameLen + extraLen + commentLen)
            return Fail(why, "central header broken");
        std::string name(reinterpret_cast<const char*>(cd + 46), nameLen);
        if (uint64_t{local} + 30 > cdOffset) return Fail(why, name + ": local header misplaced");
        const uint8_t* lh = data + local;
        if (Get32(lh) != 0x04034B50 || Get16(lh + 8) != method || Get32(lh + 14) != crc ||
            Get32(lh + 18) != csize || Get32(lh + 22) != usize || Get16(lh + 26) != nameLen ||
            std::string(reinterpret_cast<const char*>(lh + 30), nameLen) != name)
            return Fail(why, name + ": local header differs from the central one");
        uint64_t start = uint64_t{local} + 30 + nameLen + Get16(lh + 28);
        if (start + csize > cdOffset) return Fail(why, name + ": data runs past its end");
        const uint8_t* payload = data + start;
        uint32_t got;
        if (method == 0) {
            if (csize != usize) return Fail(why, name + ": stored sizes differ");
            got = Crc32(payload, csize);
        } else if (method == 8) {
            buf.resize(usize);
            size_t inUsed = 0;
            if (libdeflate_deflate_decompress_ex(inflater.get(), payload, csize, buf.data(), usize, &inUsed,
                                                 nullptr) != LIBDEFLATE_SUCCESS ||
                inUsed != csize)
                return Fail(why, name + ": deflate data broken");
            got = Crc32(buf.data(), usize);
        } else {
            return Fail(why, name + ": unknown method");
        }
        if (got != crc) return Fail(why, name + ": CRC mismatch");
        cd += 46 + nameLen + extraLen + commentLen;
    }
    if (cd != cdEnd) return Fail(why, "central directory size wrong");
    return true;
}

}  // namespace zipenc
