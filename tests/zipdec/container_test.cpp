// The container reader and ExtractMember on archives built here, sound and
// damaged on purpose.
#include <gtest/gtest.h>

#include <functional>

#include "codecs/zip/zip.h"
#include "test_util.h"

using ziptest::Bytes;
using ziptest::Entry;
using zip::Result;
using zip::Status;

namespace {

std::vector<Entry> SampleEntries() {
    Entry a;
    a.name = "README.TXT";
    a.data = ziptest::ToBytes("Read me first.\r\n");
    a.external_attr = 0x21;
    Entry b;
    b.name = "DATA.BIN";
    for (int i = 0; i < 5000; ++i) b.data.push_back(uint8_t(i * i));
    b.method = 8;
    b.payload = ziptest::ZlibDeflate(b.data, 9);
    b.time = 0x7BDD;  // 15:30:58
    b.date = 0x2D8F;  // 2002-12-15
    Entry c;
    c.name = "EMPTY";
    Entry d;  // some packers name a method even for an empty file
    d.name = "EMPTY.DEF";
    d.method = 8;
    return {a, b, c, d};
}

Status Extract(const Bytes& archive, const zip::Member& m, Bytes& out) {
    return zip::ExtractMember(archive.data(), archive.size(), m, out);
}

// Reads the archive and extracts every member; the first failure, or ok.
zip::Status ReadAll(const Bytes& archive) {
    zip::Archive a;
    zip::Status st = zip::ReadArchive(archive.data(), archive.size(), a);
    for (size_t i = 0; st.ok() && i < a.members.size(); ++i) {
        Bytes out;
        st = zip::ExtractMember(archive.data(), archive.size(), a.members[i], out);
    }
    return st;
}

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

size_t EndRecord(const Bytes& b) {
    for (size_t i = b.size() - 22 + 1; i-- > 0;)
        if (Get32(b, i) == 0x06054b50) return i;
    return 0;
}
size_t CentralEntry(const Bytes& b, int n) {
    size_t p = Get32(b, EndRecord(b) + 16);
    for (int i = 0; i < n; ++i)
        p += 46 + (b[p + 28] | b[p + 29] << 8) + (b[p + 30] | b[p + 31] << 8) + (b[p + 32] | b[p + 33] << 8);
    return p;
}

}  // namespace

TEST(ZipContainer, ReadsFieldsAndExtractsEveryMember) {
    std::vector<Entry> entries = SampleEntries();
    Bytes archive = ziptest::MakeZip(entries, "a comment");
    zip::Archive a;
    Status st = zip::ReadArchive(archive.data(), archive.size(), a);
    ASSERT_TRUE(st.ok()) << st.message;
    ASSERT_EQ(a.members.size(), entries.size());
    EXPECT_EQ(a.comment, ziptest::ToBytes("a comment"));
    EXPECT_EQ(a.prefix_size, 0u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const zip::Member& m = a.members[i];
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(m.name, ziptest::ToBytes(entries[i].name));
        EXPECT_EQ(m.method, entries[i].method);
        EXPECT_EQ(m.dos_time, entries[i].time);
        EXPECT_EQ(m.dos_date, entries[i].date);
        EXPECT_EQ(m.DosAttributes(), entries[i].external_attr);
        EXPECT_EQ(m.uncompressed_size, entries[i].data.size());
        EXPECT_EQ(m.crc32, ziptest::Crc32(entries[i].data));
        Bytes out;
        st = Extract(archive, m, out);
        ASSERT_TRUE(st.ok()) << st.message;
        EXPECT_EQ(out, entries[i].data);
    }
}

TEST(ZipContainer, DataDescriptorsAndSelfExtractorPrefix) {
    std::vector<Entry> entries = SampleEntries();
    for (Entry& e : entries) e.descriptor = true;
    Bytes archive = ziptest::MakeZip(entries);
    EXPECT_TRUE(ReadAll(archive).ok()) << ReadAll(archive).message;

    // A stub in front of an archive whose offsets do not count it.
    Bytes stub = archive;
    stub.insert(stub.begin(), 3000, 'M');
    zip::Archive a;
    Status st = zip::ReadArchive(stub.data(), stub.size(), a);
    ASSERT_TRUE(st.ok()) << st.message;
    EXPECT_EQ(a.prefix_size, 3000u);
    EXPECT_TRUE(ReadAll(stub).ok());
}

// Early packers took implode's minimum match from the window (8K: 3) rather
// than from the literal tree (none: 2); the CRC tells which rule was used.
TEST(ZipContainer, ImplodedByTheEarlyMinimumMatchRule) {
    std::vector<ziptest::Op> ops = {{'a', 0, 0}, {'b', 0, 0}, {-1, 2, 5}, {'c', 0, 0}, {-1, 3, 40}};
    Entry e;
    e.name = "EARLY.TXT";
    e.data = ziptest::Expand(ops);
    e.method = 6;
    e.flags = 2;  // 8K window, two trees
    e.payload = ziptest::Imploded(ops, true, false, 3);
    Bytes archive = ziptest::MakeZip({e});
    zip::Archive a;
    ASSERT_TRUE(zip::ReadArchive(archive.data(), archive.size(), a).ok());
    Bytes out;
    Status st = Extract(archive, a.members[0], out);
    ASSERT_TRUE(st.ok()) << st.message;
    EXPECT_EQ(out, e.data);
}

TEST(ZipContainer, UnixAttributesGiveReadOnly) {
    zip::Member m;
    m.version_made_by = 0x0314;
    m.external_attr = 0100444u << 16;
    EXPECT_EQ(m.DosAttributes() & 0x01, 0x01);
    m.external_attr = 0100644u << 16;
    EXPECT_EQ(m.DosAttributes() & 0x01, 0x00);
}

TEST(ZipContainer, DamagedArchivesFailClearly) {
    const Bytes good = ziptest::MakeZip(SampleEntries());
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        Result want;
    } cases[] = {
        {"not a ZIP at all", [](Bytes& b) { b = ziptest::ToBytes("just some text, long enough to scan"); },
         Result::kNotZip},
        {"cut before the end record", [](Bytes& b) { b.resize(b.size() - 10); }, Result::kTruncated},
        {"directory offset past the end", [](Bytes& b) { Put32(b, EndRecord(b) + 16, 0x7FFFFFF0); },
         Result::kBadArchive},
        {"directory larger than the file", [](Bytes& b) { Put32(b, EndRecord(b) + 12, 0x00FFFFFF); },
         Result::kBadArchive},
        {"entry count wrong", [](Bytes& b) { Put16(b, EndRecord(b) + 10, 7), Put16(b, EndRecord(b) + 8, 7); },
         Result::kBadArchive},
        {"second disk", [](Bytes& b) { Put16(b, EndRecord(b) + 4, 1); }, Result::kMultiDisk},
        {"member on another disk", [](Bytes& b) { Put16(b, CentralEntry(b, 1) + 34, 2); }, Result::kMultiDisk},
        {"name length beyond the directory", [](Bytes& b) { Put16(b, CentralEntry(b, 2) + 28, 900); },
         Result::kBadArchive},
        {"local header offset outside", [](Bytes& b) { Put32(b, CentralEntry(b, 1) + 42, 0x10000000); },
         Result::kBadArchive},
        {"local header offset wrong", [](Bytes& b) { Put32(b, CentralEntry(b, 1) + 42, 5); },
         Result::kBadArchive},
        {"compressed size past the end", [](Bytes& b) { Put32(b, CentralEntry(b, 1) + 20, 0x01000000); },
         Result::kTruncated},
        {"compressed size into the directory", [](Bytes& b) { Put32(b, CentralEntry(b, 1) + 20, Get32(b, EndRecord(b) + 16)); },
         Result::kBadArchive},
        {"stored sizes differ", [](Bytes& b) { Put32(b, CentralEntry(b, 0) + 24, 15); }, Result::kBadData},
        {"size far beyond what the data can hold",
         [](Bytes& b) { Put32(b, CentralEntry(b, 1) + 24, 0xFFFFFFF0); }, Result::kBadData},
        {"CRC wrong", [](Bytes& b) { b[CentralEntry(b, 1) + 16] ^= 1; }, Result::kCrcMismatch},
        {"encrypted", [](Bytes& b) { b[CentralEntry(b, 0) + 8] |= 1; }, Result::kEncrypted},
        {"unknown method", [](Bytes& b) { Put16(b, CentralEntry(b, 1) + 10, 12); }, Result::kUnsupported},
        {"damaged deflate data", [](Bytes& b) { b[Get32(b, CentralEntry(b, 1) + 42) + 30 + 8 + 10] ^= 0x55; }, Result::kBadData},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        Status st = ReadAll(b);
        EXPECT_EQ(st.result, c.want) << c.what << ": " << st.message;
        EXPECT_FALSE(st.message.empty()) << c.what;
    }
}

// Every cut and every byte flipped: never a crash, and whatever still
// decodes matches its CRC (ExtractMember promises that).
TEST(ZipContainer, EveryTruncationAndByteFlipIsSafe) {
    const Bytes good = ziptest::MakeZip(SampleEntries(), "comment");
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes b(good.begin(), good.begin() + n);
        EXPECT_FALSE(ReadAll(b).ok()) << "cut at " << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0xFF;
        zip::Archive a;
        if (!zip::ReadArchive(b.data(), b.size(), a).ok()) continue;
        for (const zip::Member& m : a.members) {
            Bytes out;
            if (zip::ExtractMember(b.data(), b.size(), m, out).ok()) {
                EXPECT_EQ(out.size(), m.uncompressed_size);
                EXPECT_EQ(ziptest::Crc32(out), m.crc32);
            }
        }
    }
}
