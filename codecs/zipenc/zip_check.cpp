#include "codecs/zipenc/zip_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "codecs/archive/archive.h"
#include "codecs/zipenc/zip_writer.h"

namespace zipenc {

namespace {

uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

using codec::Code;
using codec::Status;

constexpr size_t kChunk = size_t{1} << 16;

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Buffers of a fixed size for members that fit them whole, which libdeflate
// inflates three times as fast as zlib's stream does. Left uncleared: an
// archive of small members touches only the first pages of each.
struct WholeBuffers {
    static constexpr size_t kSize = size_t{1} << 20;
    std::unique_ptr<uint8_t[]> in{new uint8_t[kSize]}, out{new uint8_t[kSize]};
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater{libdeflate_alloc_decompressor()};
};

// The CRC-32 of what a member's data gives, stored or inflated, and whether
// it gives exactly `usize` bytes from exactly its own `csize` bytes.
Status MemberCrc(codec::Input& in, uint64_t start, uint32_t csize, uint32_t usize, uint32_t method, uint32_t& crc,
                 WholeBuffers& whole) {
    crc = 0;
    if (method == 8 && whole.inflater && csize <= WholeBuffers::kSize && usize <= WholeBuffers::kSize) {
        size_t used = 0;
        if (!in.ReadAt(start, whole.in.get(), csize)) return Status(Code::kReadError, "cannot be read");
        if (libdeflate_deflate_decompress_ex(whole.inflater.get(), whole.in.get(), csize, whole.out.get(), usize,
                                             &used, nullptr) != LIBDEFLATE_SUCCESS ||
            used != csize)
            return Status(Code::kBadData, "deflate data broken");
        crc = Crc32(whole.out.get(), usize);
        return Status();
    }
    auto reader = std::make_unique<codec::Reader>(in, start, csize);
    std::vector<uint8_t> inBuf(kChunk);
    if (method == 0) {
        if (csize != usize) return Status(Code::kWrongSize, "stored sizes differ");
        for (size_t n; (n = reader->Read(inBuf.data(), inBuf.size())) > 0;) crc = Crc32(inBuf.data(), n, crc);
        if (reader->failed()) return Status(Code::kReadError, "cannot be read");
        return Status();
    }
    if (method != 8) return Status(Code::kUnsupported, "unknown method");
    std::vector<uint8_t> outBuf(kChunk);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return Status(Code::kNoMemory, "out of memory");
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
    if (reader->failed()) return Status(Code::kReadError, "cannot be read");
    if (!ended || made != usize) return Status(Code::kBadData, "deflate data broken");
    return Status();
}

}  // namespace

Status CheckArchive(const uint8_t* data, size_t size) {
    codec::MemoryInput in(data, size);
    return CheckArchive(in);
}

Status CheckArchive(codec::Input& archive) {
    // The one reader finds the records; an archive of ours must read exactly,
    // with nothing outside its members and directory (a program in front
    // would be some of that).
    codec::Listing read;
    Status st = codec::List(codec::Format::kZip, archive, read);
    if (!st.ok()) return st;
    if (read.damaged) return Status(Code::kBadArchive, read.damage);
    if (!read.outside.empty()) return Status(Code::kBadArchive, "bytes outside the members and directory");
    auto whole = std::make_unique<WholeBuffers>();
    std::string local;
    for (const codec::Member& m : read.members) {
        const std::string& name = m.name;
        if (m.packed_size > 0xFFFFFFFFu || m.size > 0xFFFFFFFFu) return Status(Code::kBadArchive, name + ": too large");
        const uint32_t csize = uint32_t(m.packed_size), usize = uint32_t(m.size);
        // The local header must repeat the central one: readers differ in which they trust.
        uint8_t lh[30];
        local.resize(name.size());
        if (!archive.ReadAt(m.header_offset, lh, 30) || !archive.ReadAt(m.header_offset + 30, local.data(), local.size()))
            return Status(Code::kReadError, name + ": cannot be read");
        if (Get16(lh + 8) != m.method || Get32(lh + 14) != m.crc || Get32(lh + 18) != csize ||
            Get32(lh + 22) != usize || Get16(lh + 26) != name.size() || local != name)
            return Status(Code::kBadArchive, name + ": local header differs from the central one");
        uint32_t got;
        st = MemberCrc(archive, m.data_offset, csize, usize, m.method, got, *whole);
        if (!st.ok()) return Status(st.code, name + ": " + st.text);
        if (got != m.crc) return Status(Code::kBadCrc, name + ": CRC mismatch");
    }
    return Status();
}

}  // namespace zipenc
