#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs/zip/decoders.h"
#include "codecs/zip/zip.h"

namespace zip {

namespace {

Status Fail(Result r, std::string message) { return Status{r, std::move(message)}; }

// The most output one compressed byte can yield by each method, rounded up.
// A member claiming more is lying, and is refused before its buffer is made.
uint64_t MaxExpansion(uint16_t method) {
    switch (method) {
    case kShrunk: return 7300;     // a 9-bit code for a string of up to 8192 bytes
    case kImploded: return 160;    // 17 bits for a match of up to 321 bytes
    case kDeflated: return 1040;   // 2 bits for a match of 258 bytes
    case kDeflate64: return 29200; // 18 bits for a match of 65538 bytes
    default: return 400;           // reduce: 8 bits for a repeat of up to 385 bytes
    }
}

Result Deflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!d) return Result::kBadData;
    size_t actual = 0;
    libdeflate_result r = libdeflate_deflate_decompress(d.get(), in, in_size, out, out_size, &actual);
    return r == LIBDEFLATE_SUCCESS && actual == out_size ? Result::kOk : Result::kBadData;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    return libdeflate_crc32(crc, data, size);
}

Status ExtractMember(const uint8_t* data, size_t size, const Member& m, std::vector<uint8_t>& out) {
    out.clear();
    if (m.flags & 0x0041) return Fail(Result::kEncrypted, "the member is encrypted");
    const uint16_t method = m.method;
    if (!(method <= kImploded || method == kDeflated || method == kDeflate64))
        return Fail(Result::kUnsupported, "unsupported compression method " + std::to_string(method));
    if (m.data_offset > size || m.compressed_size > size - m.data_offset)
        return Fail(Result::kTruncated, "the data runs past the end of the file");
    const uint8_t* in = data + m.data_offset;
    const size_t in_size = size_t(m.compressed_size);
    const uint64_t out_size = m.uncompressed_size;
    if (method == kStored ? out_size != in_size : out_size > in_size * MaxExpansion(method) + 1024)
        return Fail(Result::kBadData, "the sizes recorded for the member do not fit its data");
    // An empty file with no data is empty whatever method it names.
    if (out_size == 0 && in_size == 0 && m.crc32 == 0) return Status{};
    out.resize(size_t(out_size));
    uint8_t* dst = out.data();

    Result r;
    switch (method) {
    case kStored:
        if (in_size) std::memcpy(dst, in, in_size);
        r = Result::kOk;
        break;
    case kShrunk:
        r = Unshrink(in, in_size, dst, out.size());
        break;
    case kImploded: {
        const bool big = (m.flags & 2) != 0, lit = (m.flags & 4) != 0;
        const int normal = lit ? 3 : 2, early = big ? 3 : 2;
        r = Explode(in, in_size, big, lit, normal, dst, out.size());
        // Early packers took the minimum match from the window size; try their rule.
        if (normal != early && (r != Result::kOk || Crc32(dst, out.size()) != m.crc32)) {
            std::vector<uint8_t> retry(out.size());
            if (Explode(in, in_size, big, lit, early, retry.data(), retry.size()) == Result::kOk &&
                Crc32(retry.data(), retry.size()) == m.crc32) {
                out.swap(retry);
                return Status{};
            }
        }
        break;
    }
    case kDeflated:
        r = Deflate(in, in_size, dst, out.size());
        break;
    case kDeflate64:
        r = Inflate(in, in_size, true, dst, out.size());
        break;
    default:
        r = Unreduce(in, in_size, method - 1, dst, out.size());
        break;
    }
    if (r != Result::kOk) {
        out.clear();
        return Fail(r, std::string(ResultName(r)) + " (method " + std::to_string(method) + ")");
    }
    uint32_t crc = Crc32(dst, out.size());
    if (crc != m.crc32) {
        out.clear();
        char text[64];
        std::snprintf(text, sizeof text, "CRC error (recorded %08x, found %08x)", unsigned(m.crc32),
                      unsigned(crc));
        return Fail(Result::kCrcMismatch, text);
    }
    return Status{};
}

}  // namespace zip
