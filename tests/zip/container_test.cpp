// The container reader and ExtractMember on archives built here, sound and
// damaged on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codecs/zip/zip.h"
#include "support/bytes.h"
#include "support/streams.h"
#include "test_util.h"

using ziptest::Bytes;
using ziptest::Entry;
using zip::Result;
using zip::Status;

namespace {

// Checks the ZIP reader from both sides: archives built by the ziptest helpers or read from
// fixtures must list and extract as made, and damaged ones must give a particular Result. The
// usual path takes a byte vector through ReadArchive and then ExtractMember, which needs the same
// bytes again together with a Member from the first call. ReadAll joins the two steps where only
// the outcome counts, and EndRecord and CentralEntry find the header fields that the damage table
// overwrites. That table uses these sample entries by index: 0 stored, 1 deflated, 2 and 3 empty.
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
zip::Status ReadAll(const Bytes& archive, bool* damaged = nullptr) {
    zip::Archive a;
    zip::Status st = zip::ReadArchive(archive.data(), archive.size(), a);
    // The status is tested before each member, so the first failure ends the loop with its own
    // status, and a failed ReadArchive extracts nothing at all.
    for (size_t i = 0; st.ok() && i < a.members.size(); ++i) {
        Bytes out;
        st = zip::ExtractMember(archive.data(), archive.size(), a.members[i], out);
    }
    if (damaged) *damaged = a.damaged;
    return st;
}

using support::Get32;
using support::Set16;
using support::Set32;

size_t EndRecord(const Bytes& b) {
    // Starts at size - 22, the last place where the fixed part of an end record fits, and walks
    // down to 0, which is tried too because i is compared before it is lowered. b must hold at
    // least 22 bytes, or the unsigned subtraction wraps.
    for (size_t i = b.size() - 22 + 1; i-- > 0;)
        if (Get32(b, i) == 0x06054b50) return i;
    return 0;
}
size_t CentralEntry(const Bytes& b, int n) {
    // Everything is read from b as it now stands, so this works only while the end record's
    // directory offset is still right. An entry takes 46 bytes plus its name, extra field and
    // comment, whose lengths stand at 28, 30 and 32.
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
    // The 3000 bytes shift every record while the stored offsets stay as they were; prefix_size
    // has to report the difference, and extraction must allow for it to find the members.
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
    // An op is a literal byte, or -1 with a distance and a length. Here "ab" is followed by 5
    // bytes from 2 back ("ababa"), a "c", then 40 from 3 back, repeating "bac": 48 bytes, with
    // both copies overlapping their own output.
    std::vector<ziptest::Op> ops = {{'a', 0, 0}, {'b', 0, 0}, {-1, 2, 5}, {'c', 0, 0}, {-1, 3, 40}};
    Entry e;
    e.name = "EARLY.TXT";
    e.data = ziptest::Expand(ops);
    e.method = 6;
    e.flags = 2;  // 8K window, two trees
    // The payload is made with minimum match 3 although there is no literal tree, where the
    // literal-tree rule would read it with 2. The arguments for window and tree must agree with
    // the flags above.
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
    // The upper byte, 3, says Unix, so the file mode in the upper 16 bits of the attributes
    // decides. 0444 has no write bit and gives read-only; 0644 lets the owner write and does not.
    m.version_made_by = 0x0314;
    m.external_attr = 0100444u << 16;
    EXPECT_EQ(m.DosAttributes() & 0x01, 0x01);
    m.external_attr = 0100644u << 16;
    EXPECT_EQ(m.DosAttributes() & 0x01, 0x00);
}

TEST(ZipContainer, DamagedArchivesFailClearly) {
    // There is no archive comment, so the last 22 bytes are the end record and cutting 10 leaves
    // no whole one. In the rows, 15 is one less than README.TXT's 16 stored bytes, and 30 + 8 + 10
    // passes the local header and the name DATA.BIN to reach a byte inside its deflated data.
    const Bytes good = ziptest::MakeZip(SampleEntries());
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        Result want;
    } cases[] = {
        {"not a ZIP at all", [](Bytes& b) { b = ziptest::ToBytes("just some text, long enough to scan"); },
         Result::kNotZip},
        {"cut before the end record", [](Bytes& b) { b.resize(b.size() - 10); }, Result::kTruncated},
        {"directory offset past the end", [](Bytes& b) { Set32(b, EndRecord(b) + 16, 0x7FFFFFF0); },
         Result::kBadArchive},
        {"directory larger than the file", [](Bytes& b) { Set32(b, EndRecord(b) + 12, 0x00FFFFFF); },
         Result::kBadArchive},
        {"entry count wrong", [](Bytes& b) { Set16(b, EndRecord(b) + 10, 7), Set16(b, EndRecord(b) + 8, 7); },
         Result::kBadArchive},
        {"second disk", [](Bytes& b) { Set16(b, EndRecord(b) + 4, 1); }, Result::kMultiDisk},
        {"member on another disk", [](Bytes& b) { Set16(b, CentralEntry(b, 1) + 34, 2); }, Result::kMultiDisk},
        {"name length beyond the directory", [](Bytes& b) { Set16(b, CentralEntry(b, 2) + 28, 900); },
         Result::kBadArchive},
        {"local header offset outside", [](Bytes& b) { Set32(b, CentralEntry(b, 1) + 42, 0x10000000); },
         Result::kBadArchive},
        {"local header offset wrong", [](Bytes& b) { Set32(b, CentralEntry(b, 1) + 42, 5); },
         Result::kBadArchive},
        {"compressed size past the end", [](Bytes& b) { Set32(b, CentralEntry(b, 1) + 20, 0x01000000); },
         Result::kTruncated},
        {"compressed size into the directory", [](Bytes& b) { Set32(b, CentralEntry(b, 1) + 20, Get32(b, EndRecord(b) + 16)); },
         Result::kBadArchive},
        {"stored sizes differ", [](Bytes& b) { Set32(b, CentralEntry(b, 0) + 24, 15); }, Result::kBadData},
        {"size far beyond what the data can hold",
         [](Bytes& b) { Set32(b, CentralEntry(b, 1) + 24, 0xFFFFFFF0); }, Result::kBadData},
        {"CRC wrong", [](Bytes& b) { b[CentralEntry(b, 1) + 16] ^= 1; }, Result::kCrcMismatch},
        {"encrypted", [](Bytes& b) { b[CentralEntry(b, 0) + 8] |= 1; }, Result::kEncrypted},
        {"unknown method", [](Bytes& b) { Set16(b, CentralEntry(b, 1) + 10, 12); }, Result::kUnsupported},
        {"damaged deflate data", [](Bytes& b) { b[Get32(b, CentralEntry(b, 1) + 42) + 30 + 8 + 10] ^= 0x55; }, Result::kBadData},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row: the damage must not add up, and the positions are looked up
        // in the bytes being changed.
        Bytes b = good;
        c.damage(b);
        Status st = ReadAll(b);
        EXPECT_EQ(st.result, c.want) << c.what << ": " << st.message;
        EXPECT_FALSE(st.message.empty()) << c.what;
    }
}

// Every cut and every byte flipped: never a crash, and whatever still
// decodes matches its CRC (ExtractMember promises that). A cut in the
// comment leaves the members readable, but never as a sound archive.
TEST(ZipContainer, EveryTruncationAndByteFlipIsSafe) {
    const Bytes good = ziptest::MakeZip(SampleEntries(), "comment");
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes b(good.begin(), good.begin() + n);
        bool damaged = false;
        // || evaluates ReadAll first, so damaged already holds its answer when it is read. n stops
        // one short of the full size, so each b is a real cut, the first one empty.
        EXPECT_TRUE(!ReadAll(b, &damaged).ok() || damaged) << "cut at " << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0xFF;
        zip::Archive a;
        // A refusal is a good outcome here, and so is a member that fails to extract; only output
        // reported as good is compared, with the size and CRC that the reader itself found in the
        // changed bytes.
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

namespace {

Bytes Fixture(const std::string& name) {
    Bytes b;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a
    // missing fixture fails the test, but the caller goes on with what b holds.
    EXPECT_TRUE(support::ReadFile(std::string(FIXTURE_DIR) + "/zip/" + name, b)) << name;
    return b;
}

std::string Names(const zip::Archive& a) {
    std::string s;
    for (const zip::Member& m : a.members) s += (s.empty() ? "" : " ") + std::string(m.name.begin(), m.name.end());
    return s;
}

std::string Outside(const zip::Archive& a) {
    std::string s;
    // A range's end is one past its last byte: a single stray byte at 88 reads "88-89".
    for (const zip::Range& r : a.outside)
        s += (s.empty() ? "" : " ") + std::to_string(r.start) + "-" + std::to_string(r.end);
    return s;
}

}  // namespace

// Which end record is the archive's, and what lies outside its members and
// directory: one row per rule.
TEST(ZipReading, EndRecordChoiceAndBytesOutside) {
    const Bytes inner = ziptest::MakeZip({ziptest::Stored("INNER.TXT", "data")});
    const Bytes plain = ziptest::MakeZip({ziptest::Stored("A.TXT", "alpha")});
    Bytes appended = plain;
    appended.insert(appended.end(), {'J', 'U', 'N', 'K'});
    // damaged and outside are separate answers. A stray byte before the end record sets both,
    // while one between members or before the directory is only listed. Where the inner archive is
    // chosen, the whole outer one, 0 to plain.size(), counts as outside; an ambiguous file yields
    // no members at all.
    struct Case {
        const char* what;
        Bytes archive;
        Result result;
        bool damaged;
        std::string members, outside;
    } cases[] = {
        {"an archive in the comment: the record whose directory is exact",
         Fixture("zip-in-archive-comment.zip"), Result::kOk, false, "test", ""},
        {"a zip64 archive in the comment", Fixture("zip64-in-archive-comment.zip"), Result::kOk, false,
         "testfile.txt", ""},
        {"a byte between directory and end record", Fixture("incons-gap-before-eocd.zip"), Result::kOk, true,
         "test", "88-89"},
        {"a byte between the member and the directory", Fixture("incons-gap-before-cd.zip"), Result::kOk, false,
         "test", "37-38"},
        {"a byte between two members", Fixture("incons-gap-before-local.zip"), Result::kOk, false, "test1 test2",
         "38-39"},
        {"the comment cut, an archive in what is left", ziptest::WithArchiveInComment({ziptest::Stored("A.TXT", "alpha")}, inner, 9),
         Result::kOk, true, "INNER.TXT", "0-" + std::to_string(plain.size())},
        {"the comment cut, nothing in it", ziptest::WithArchiveInComment({ziptest::Stored("A.TXT", "alpha")}, {}, 9),
         Result::kOk, true, "A.TXT", ""},
        {"bytes after the end record", appended, Result::kOk, true, "A.TXT",
         std::to_string(plain.size()) + "-" + std::to_string(appended.size())},
        {"two end records with exact directories",
         ziptest::WithSecondDirectory({ziptest::Stored("A.TXT", "alpha"), ziptest::Stored("B.TXT", "beta")}), Result::kAmbiguous, false,
         "", ""},
        {"a program in front, counted by the offsets", ziptest::WithProgramInFront(plain, 500, true), Result::kOk,
         false, "A.TXT", "0-500"},
        {"a program in front of an archive made without it", ziptest::WithProgramInFront(plain, 500, false),
         Result::kOk, false, "A.TXT", "0-500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zip::Archive a;
        Status st = zip::ReadArchive(c.archive.data(), c.archive.size(), a);
        ASSERT_EQ(st.result, c.result) << st.message;
        EXPECT_EQ(a.damaged, c.damaged) << a.damage;
        // The flag and its text must go together: there is a text exactly when damaged is set.
        EXPECT_EQ(a.damaged, !a.damage.empty());
        EXPECT_EQ(Names(a), c.members);
        EXPECT_EQ(Outside(a), c.outside);
        if (st.ok()) {
            EXPECT_TRUE(ReadAll(c.archive).ok()) << ReadAll(c.archive).message;
        }
    }
}

TEST(ZipReading, CommentsOfTheArchiveAndItsMembers) {
    Entry a = ziptest::Stored("A.TXT", "alpha"), b = ziptest::Stored("B.TXT", "beta");
    b.comment = "about b";
    Bytes zip = ziptest::MakeZip({a, b}, "the archive's");
    zip::Archive read;
    ASSERT_TRUE(zip::ReadArchive(zip.data(), zip.size(), read).ok());
    EXPECT_EQ(read.comment, ziptest::ToBytes("the archive's"));
    ASSERT_EQ(read.members.size(), 2u);
    EXPECT_TRUE(read.members[0].comment.empty());
    EXPECT_EQ(read.members[1].comment, ziptest::ToBytes("about b"));
    EXPECT_TRUE(read.outside.empty());

    Bytes ef = Fixture("testfile-ef.zip");
    // The same Archive is filled a second time; the one member expected below means that nothing
    // of the earlier two may remain.
    ASSERT_TRUE(zip::ReadArchive(ef.data(), ef.size(), read).ok());
    ASSERT_EQ(read.members.size(), 1u);
    EXPECT_EQ(read.members[0].DosAttributes(), 0x00) << "a Unix file whose low attribute byte is all ones";
}

// 65,537 members: the end record's 16-bit count wraps to 1; the directory
// itself says how many there are, the last with a comment of its own.
TEST(ZipReading, MembersCountedFromTheDirectoryPastTheSixteenBitCount) {
    std::vector<Entry> entries(65537);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].name = "F" + std::to_string(i);
    entries.back().comment = "the last";
    Bytes zip = ziptest::MakeZip(entries);
    zip::Archive read;
    Status st = zip::ReadArchive(zip.data(), zip.size(), read);
    ASSERT_TRUE(st.ok()) << st.message;
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.members.size(), 65537u);
    EXPECT_EQ(read.members.back().comment, ziptest::ToBytes("the last"));
}

namespace {

// Wherever the device fails, the reader says so: a read error, never a
// damaged archive, a bad stream or a crash; a failure in a member's data is
// found when that member is decoded.
TEST(ZipContainer, AnInputThatFailsIsAReadError) {
    Bytes text;
    // The lines repeat after 700 of them, which is 17,390 bytes, so each later round finds the one
    // before it within deflate's 32K window.
    for (int i = 0; text.size() < 40000; ++i) {
        std::string line = "line " + std::to_string(i % 700) + " of a long text\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    Entry deflated;
    deflated.name = "TEXT.TXT";
    deflated.data = text;
    deflated.method = zip::kDeflated;
    deflated.payload = ziptest::ZlibDeflate(text, 9);
    std::vector<ziptest::Op> ops;
    for (char c : std::string("imploded, then repeated: ")) ops.push_back({uint8_t(c), 0, 0});
    // The literals are 25 bytes long, so this repeats the whole phrase 12 times and the data comes
    // to 325 bytes.
    ops.push_back({-1, 25, 300});
    Entry imploded;
    imploded.name = "IMPL.TXT";
    imploded.data = ziptest::Expand(ops);
    imploded.method = zip::kImploded;
    imploded.payload = ziptest::Imploded(ops, true, true, 3);
    imploded.flags = 6;
    // A big last member and a comment of the greatest length keep the central
    // directory and the first members out of the reader's look at the end.
    Entry big = ziptest::Stored("BIG.DAT", "");
    // The product wraps in 32 bits, which is defined for unsigned values, and its top byte gives
    // data that varies from one byte to the next.
    for (uint32_t i = 0; big.data.size() < 100000; ++i) big.data.push_back(uint8_t((i * 2654435761u) >> 24));
    const Bytes archive =
        ziptest::MakeZip({ziptest::Stored("A.TXT", "first member"), deflated, imploded,
                          ziptest::Stored("B.TXT", "last member"), big},
                         std::string(0xFFFF, 'c'));
    zip::Archive good;
    ASSERT_TRUE(zip::ReadArchive(archive.data(), archive.size(), good).ok());
    ASSERT_FALSE(good.damaged);
    for (const zip::Member& m : good.members) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(zip::ExtractMember(archive.data(), archive.size(), m, out).ok());
    }
    // Every byte of the records; a few of the big member's data and of the comment.
    std::vector<uint64_t> offsets;
    const zip::Member& last = good.members.back();
    const uint64_t bigEnd = last.data_offset + last.compressed_size;
    for (uint64_t at = 0; at < archive.size(); ++at) {
        // The first and last 8 bytes of both stretches are tried in full; at + 8 is compared so
        // that no unsigned subtraction can wrap. Of the rest only multiples of 9973 are tried,
        // about 16 of some 165,000.
        bool inBig = at >= last.data_offset + 8 && at + 8 < bigEnd;
        bool inComment = at >= good.end_at + 22 + 8 && at + 8 < archive.size();
        if ((!inBig && !inComment) || at % 9973 == 0) offsets.push_back(at);
    }
    bool directoryFailed = false;
    for (uint64_t bad : offsets) {
        // The range is half open, so exactly one byte cannot be read. The same input then serves
        // ExtractMember, and the bad byte is still there.
        support::FailingInput in(archive, bad, bad + 1);  // a bad sector there
        zip::Archive a;
        Status st = zip::ReadArchive(in, a);
        if (!st.ok()) {
            EXPECT_EQ(st.result, Result::kReadError) << "byte " << bad << ": " << st.message;
            directoryFailed = true;
            continue;
        }
        EXPECT_FALSE(a.damaged) << "byte " << bad << ": " << a.damage;
        ASSERT_EQ(a.members.size(), 5u) << "byte " << bad;
        for (const zip::Member& m : a.members) {
            support::DiscardOutput out;
            Status x = zip::ExtractMember(in, m, out);
            bool inData = bad >= m.data_offset && bad < m.data_offset + m.compressed_size;
            // A bad byte in the member's own data must fail; one elsewhere, such as in its local
            // header, may or may not matter, but if extraction fails the cause must be given as a
            // read error.
            if (inData || !x.ok()) {
                EXPECT_EQ(x.result, Result::kReadError) << "byte " << bad << ": " << x.message;
            }
        }
    }
    // Without this the loop could pass with no directory read ever failing.
    EXPECT_TRUE(directoryFailed);
}

}  // namespace
