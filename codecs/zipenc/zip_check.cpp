#include "codecs/zipenc/zip_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "codecs/zipenc/zip_writer.h"

namespace zipenc {

namespace {

uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

constexpr size_t kChunk = size_t{1} << 16;

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Buffers of a fixed size for members that fit them whole, which libdeflate
// inflates three times as fast as zlib's stream does.
struct WholeBuffers {
    static constexpr size_t kSize = size_t{1} << 20;
    std::vector<uint8_t> in = std::vector<uint8_t>(kSize), out = std::vector<uint8_t>(kSize);
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater{libdeflate_alloc_decompressor()};
};

// The CRC-32 of what a member's data gives, stored or inflated, and whether
// it gives exactly `usize` bytes from exactly its own `csize` bytes.
bool MemberCrc(codec::Input& in, uint64_t start, uint32_t csize, uint32_t usize, uint32_t method, uint32_t& crc,
               std::string& fault, WholeBuffers& whole) {
    crc = 0;
    if (method == 8 && whole.inflater && csize <= WholeBuffers::kSize && usize <= WholeBuffers::kSize) {
        size_t used = 0;
        if (!in.ReadAt(start, whole.in.data(), csize)) return fault = "cannot be read", false;
        if (libdeflate_deflate_decompress_ex(whole.inflater.get(), whole.in.data(), csize, whole.out.data(), usize,
                                             &used, nullptr) != LIBDEFLATE_SUCCESS ||
            used != csize)
            return fault = "deflate data broken", false;
        crc = Crc32(whole.out.data(), usize);
        return true;
    }
    auto reader = std::make_unique<codec::Reader>(in, start, csize);
    std::vector<uint8_t> inBuf(kChunk), outBuf(kChunk);
    if (method == 0) {
        if (csize != usize) return fault = "stored sizes differ", false;
        for (size_t n; (n = reader->Read(inBuf.data(), inBuf.size())) > 0;) crc = Crc32(inBuf.data(), n, crc);
        if (reader->failed()) return fault = "cannot be read", false;
        return true;
    }
    if (method != 8) return fault = "unknown method", false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return fault = "out of memory", false;
    uint64_t made = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(reader->Read(inBuf.data(), inBuf.size()));
            z.next_in = inBuf.data();
        }
        z.next_out = outBuf.data();
        z.avail_out = static_cast<uInt>(outBuf.size());
        r = inflate(&z, Z_NO_FLUSH);
        size_t n = outBuf.size() - z.avail_out;
        made += n;
        crc = Crc32(outBuf.data(), n, crc);
        // A stream that runs out of input, or makes more than it should,
        // is broken: stop at once rather than inflate on.
        if (r == Z_BUF_ERROR || made > usize) r = Z_DATA_ERROR;
    }
    bool ended = r == Z_STREAM_END && z.avail_in == 0 && reader->Remaining() == 0;
    inflateEnd(&z);
    if (reader->failed()) return fault = "cannot be read", false;
    if (!ended || made != usize) return fault = "deflate data broken", false;
    return true;
}

}  // namespace

bool CheckArchive(const uint8_t* data, size_t size, std::string* why) {
    codec::MemoryInput in(data, size);
    return CheckArchive(in, why);
}

bool CheckArchive(codec::Input& archive, std::string* why) {
    // Our archives carry no comment, so the end record is the last 22 bytes.
    uint64_t size = archive.Size();
    uint8_t end[22];
    if (size < 22 || !archive.ReadAt(size - 22, end, 22) || Get32(end) != 0x06054B50)
        return Fail(why, "no end record");
    uint32_t count = Get16(end + 10), cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    if (uint64_t{cdOffset} + cdSize != size - 22) return Fail(why, "central directory misplaced");
    auto cd = std::make_unique<codec::Reader>(archive, cdOffset, cdSize);
    auto whole = std::make_unique<WholeBuffers>();
    std::string name, local;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t h[46], lh[30];
        if (cd->Read(h, 46) != 46 || Get32(h) != 0x02014B50) return Fail(why, "central header broken");
        uint32_t method = Get16(h + 10), crc = Get32(h + 16), csize = Get32(h + 20), usize = Get32(h + 24);
        uint32_t nameLen = Get16(h + 28), skip = Get16(h + 30) + Get16(h + 32);
        uint32_t at = Get32(h + 42);
        name.resize(nameLen);
        if (cd->Read(name.data(), nameLen) != nameLen) return Fail(why, "central header broken");
        for (char c; skip > 0; skip--)
            if (cd->Read(&c, 1) != 1) return Fail(why, "central header broken");
        if (uint64_t{at} + 30 + nameLen > cdOffset) return Fail(why, name + ": local header misplaced");
        local.resize(nameLen);
        if (!archive.ReadAt(at, lh, 30) || !archive.ReadAt(at + 30, local.data(), nameLen))
            return Fail(why, name + ": cannot be read");
        if (Get32(lh) != 0x04034B50 || Get16(lh + 8) != method || Get32(lh + 14) != crc ||
            Get32(lh + 18) != csize || Get32(lh + 22) != usize || Get16(lh + 26) != nameLen || local != name)
            return Fail(why, name + ": local header differs from the central one");
        uint64_t start = uint64_t{at} + 30 + nameLen + Get16(lh + 28);
        if (start + csize > cdOffset) return Fail(why, name + ": data runs past its end");
        uint32_t got;
        std::string fault;
        if (!MemberCrc(archive, start, csize, usize, method, got, fault, *whole)) return Fail(why, name + ": " + fault);
        if (got != crc) return Fail(why, name + ": CRC mismatch");
    }
    if (cd->Remaining() != 0) return Fail(why, "central directory size wrong");
    return true;
}

}  // namespace zipenc
