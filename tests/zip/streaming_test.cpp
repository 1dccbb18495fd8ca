// Members decoded through the streaming interfaces at sizes on both sides of
// every buffer boundary: the bit reader's 32K, zlib's 64K input, the windows'
// 32K and 64K reach and their 256K chunks. Each output is compared whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "codecs/zip/decoders.h"
#include "codecs/zip/zip.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/streams.h"
#include "support/temp_dir.h"
#include "test_util.h"

using ziptest::Bytes;
using ziptest::Entry;

namespace {

const size_t kSizes[] = {1,      32767,  32768,  32769,  65535,  65536,          65537,
                         262143, 262144, 262145, 327681, 786439, (1 << 20) + 12345};

// Words and numbers with repeats near and far, and stretches of noise.
Bytes Mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 64);
    while (b.size() < n) {
        if (rng() % 8 == 0) {
            for (int i = 0; i < 200; ++i) b.push_back(uint8_t(rng()));
        } else {
            std::string line = "record " + std::to_string(rng() % 5000) + " of the stream\r\n";
            b.insert(b.end(), line.begin(), line.end());
        }
    }
    b.resize(n);
    return b;
}

// Implode operations with matches up to 321 bytes reaching up to 8K back.
std::vector<ziptest::Op> ImplodeOps(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<ziptest::Op> ops;
    size_t pos = 0;
    while (pos < n) {
        if (pos > 16 && rng() % 3 == 0) {
            size_t len = std::min<size_t>(3 + rng() % 319, n - pos);
            if (len >= 3) {
                ops.push_back({-1, 1 + rng() % std::min<size_t>(pos, 8192), len});
                pos += len;
                continue;
            }
        }
        ops.push_back({int(rng() % 256), 0, 0});
        ++pos;
    }
    return ops;
}

Entry Packed(const std::string& name, const Bytes& data, uint16_t method, const Bytes& payload,
             uint16_t flags = 0) {
    Entry e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.payload = payload;
    e.flags = flags;
    return e;
}

}  // namespace

TEST(Streaming, EveryMethodAcrossBufferBoundaries) {
    for (size_t size : kSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes data = Mixed(size, uint32_t(size));
        const auto ops = ImplodeOps(size, uint32_t(size) + 1);
        const Bytes imploded_data = ziptest::Expand(ops);
        const Bytes deflated = ziptest::ZlibDeflate(data, 6);
        const Bytes archive = ziptest::MakeZip({
            Packed("STORED", data, 0, {}),
            Packed("DEFLATED", data, 8, deflated),
            Packed("IMPLODED", imploded_data, 6, ziptest::Imploded(ops, true, true, 3), 6),
        });
        codec::MemoryInput in(archive.data(), archive.size());
        zip::Archive a;
        ASSERT_TRUE(zip::ReadArchive(in, a).ok());
        ASSERT_EQ(a.members.size(), 3u);
        for (const zip::Member& m : a.members) {
            SCOPED_TRACE(std::string(m.name.begin(), m.name.end()));
            Bytes out;
            codec::VectorOutput sink(out);
            zip::Status st = zip::ExtractMember(in, m, sink);
            ASSERT_TRUE(st.ok()) << st.message;
            EXPECT_TRUE(out == (m.method == 6 ? imploded_data : data));
        }
        // Our own inflater (deflate64's) on the same stream.
        codec::MemoryInput raw(deflated.data(), deflated.size());
        Bytes out;
        codec::VectorOutput sink(out);
        ASSERT_EQ(zip::Inflate(raw, 0, deflated.size(), false, size, sink), zip::Result::kOk);
        EXPECT_TRUE(out == data);
    }
}

// Deflate64 as 7-Zip writes it, where its window and longest copies count.
TEST(Streaming, Deflate64FromSevenZipAcrossBufferBoundaries) {
    if (!support::HaveProgram("7zz")) GTEST_SKIP() << "7zz is not installed";
    support::TempDir tmp;
    const std::string& dir = tmp.path();
    for (size_t size : {size_t(65537), size_t(262145), size_t(1 << 20) + 12345}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Bytes data = Mixed(size, uint32_t(size) + 7);
        // Long runs give 7-Zip's longest lengths.
        for (size_t i = size / 3; i < size / 3 + 70000 && i < size; ++i) data[i] = 'z';
        support::WriteFile(dir + "/M.DAT", data);
        ASSERT_EQ(support::Run("cd '" + dir + "' && rm -f M.ZIP && 7zz a -bd -tzip -mm=Deflate64 M.ZIP M.DAT >/dev/null"),
                  0);
        Bytes archive;
        ASSERT_TRUE(support::ReadFile(dir + "/M.ZIP", archive));
        codec::MemoryInput in(archive.data(), archive.size());
        zip::Archive a;
        ASSERT_TRUE(zip::ReadArchive(in, a).ok());
        ASSERT_EQ(a.members.size(), 1u);
        ASSERT_EQ(a.members[0].method, zip::kDeflate64);
        Bytes out;
        codec::VectorOutput sink(out);
        zip::Status st = zip::ExtractMember(in, a.members[0], sink);
        ASSERT_TRUE(st.ok()) << st.message;
        EXPECT_TRUE(out == data);
    }
}

// A member that decodes to more or fewer bytes than its entry records is
// refused, by each decoder, without a buffer of the recorded size: the last
// declares 4 GB for 150 KB of stored deflate64 blocks.
TEST(Streaming, SizesThatLieAreRefused) {
    const Bytes data = Mixed(150000, 3);
    const Bytes deflated = ziptest::ZlibDeflate(data, 6);
    const Bytes stored_blocks = ziptest::ZlibDeflate(data, 0);
    const auto ops = ImplodeOps(5000, 4);
    const Bytes imploded = ziptest::Imploded(ops, false, false, 2);
    struct Case {
        const char* what;
        Entry entry;
        uint64_t declared;
    } cases[] = {
        {"deflate, one byte short", Packed("A", data, 8, deflated), data.size() - 1},
        {"deflate, one byte more", Packed("A", data, 8, deflated), data.size() + 1},
        {"deflate64, 4 GB", Packed("A", data, 9, stored_blocks), 0xFFFFFFF0u},
        {"deflate64, zip64 size", Packed("A", data, 9, stored_blocks), uint64_t(1) << 32},
        {"implode, past its data", Packed("A", ziptest::Expand(ops), 6, imploded), 6000},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.entry.declared = c.declared;
        const Bytes archive = ziptest::MakeZip({c.entry});
        codec::MemoryInput in(archive.data(), archive.size());
        zip::Archive a;
        ASSERT_TRUE(zip::ReadArchive(in, a).ok());
        ASSERT_EQ(a.members[0].uncompressed_size, c.declared);
        support::DiscardOutput sink;
        zip::Status st = zip::ExtractMember(in, a.members[0], sink);
        EXPECT_FALSE(st.ok());
        EXPECT_TRUE(st.result == zip::Result::kWrongSize || st.result == zip::Result::kBadData)
            << st.message;
        EXPECT_LE(sink.written(), c.declared);
    }
}
