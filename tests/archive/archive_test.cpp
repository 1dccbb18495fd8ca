// The one codec interface: every format answers List and Decode alike, and
// its results arrive as one Status with the format's own words.
#include "codecs/archive/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/arc/arc.h"
#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "support/bytes.h"
#include "support/streams.h"
#include "tests/arc/arc_fixture.h"
#include "tests/zip/test_util.h"

namespace {

using codec::Code;
using codec::Format;
using support::Bytes;

struct File {
    std::string name;
    Bytes data;
};

const std::vector<File> kFiles = {
    {"README.TXT", support::ToBytes("one codec interface for every format\r\n")},
    {"DATA.BIN", Bytes{0, 1, 2, 3, 0xFF, 0x80, 0x1A, 0}},
};
constexpr uint16_t kDate = 0x2A3C, kTime = 0x6B20;  // 28 January 2001 13:25:00

// Stored members, a DOS host's records.
Bytes ZipOf(const std::vector<File>& files) {
    std::vector<ziptest::Entry> entries;
    for (const File& f : files) {
        ziptest::Entry e;
        e.name = f.name;
        e.data = f.data;
        e.date = kDate, e.time = kTime;
        e.external_attr = 0x21;  // read-only, archive
        entries.push_back(e);
    }
    return ziptest::MakeZip(entries);
}

// Stored members (method 2), then the end marker.
Bytes ArcOf(const std::vector<File>& files) {
    std::vector<arctest::FakeMember> members;
    for (const File& f : files) {
        arctest::FakeMember m;
        m.name = f.name;
        m.packed = m.original = f.data;
        m.date = kDate, m.time = kTime;
        members.push_back(m);
    }
    return arctest::Archive(members);
}

Bytes LzhOf(const std::vector<File>& files) {
    Bytes out;
    for (const File& f : files) {
        lzh::Member m;
        m.name = f.name;
        m.dos_date = kDate, m.dos_time = kTime;
        m.attr = 0x21;
        lzh::append_member(out, m, f.data.data(), f.data.size());
    }
    out.push_back(0);
    return out;
}

struct Case {
    const char* label;
    Format format;
    Bytes archive;
    bool attributes;           // whether the format keeps DOS attributes
    const char* crc_words;     // how the format words a CRC that does not match
};

std::vector<Case> Cases() {
    Bytes program = support::ToBytes("MZ a self-extracting program's code stands here");
    Bytes behind = program;
    Bytes lzh = LzhOf(kFiles);
    behind.insert(behind.end(), lzh.begin(), lzh.end());
    return {
        {"zip", Format::kZip, ZipOf(kFiles), true, "CRC error (recorded"},
        {"arc", Format::kArc, ArcOf(kFiles), false, "bad CRC"},
        {"pak", Format::kPak, ArcOf(kFiles), false, "bad CRC"},
        {"lzh", Format::kLzh, lzh, true, "CRC error"},
        {"lzh behind a program", Format::kLzhProgram, behind, true, "CRC error"},
    };
}

TEST(Archive, EveryFormatListsItsMembersAndDecodesThem) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        codec::MemoryInput in(c.archive.data(), c.archive.size());
        codec::Listing listing;
        codec::Status st = codec::List(c.format, in, listing);
        ASSERT_TRUE(st.ok()) << codec::StatusText(st);
        ASSERT_EQ(listing.members.size(), kFiles.size());
        for (size_t i = 0; i < kFiles.size(); ++i) {
            const codec::Member& m = listing.members[i];
            EXPECT_EQ(m.name, kFiles[i].name);
            EXPECT_EQ(m.size, kFiles[i].data.size());
            EXPECT_EQ(m.date, kDate);
            EXPECT_EQ(m.time, kTime);
            EXPECT_EQ(m.has_attr, c.attributes);
            if (c.attributes) {
                EXPECT_EQ(m.attr, 0x21);
            }
            EXPECT_TRUE(codec::Decodable(c.format, m));
            Bytes got;
            codec::VectorOutput out(got);
            st = codec::Decode(c.format, in, m, out);
            EXPECT_TRUE(st.ok()) << codec::StatusText(st);
            EXPECT_EQ(got, kFiles[i].data);
        }
    }
}

// A program in front is found only where the format says a program may be.
TEST(Archive, AnLzhArchiveBehindAProgramStartsWhereTheProgramEnds) {
    std::vector<Case> cases = Cases();
    const Case& c = cases.back();
    codec::MemoryInput in(c.archive.data(), c.archive.size());
    codec::Listing listing;
    ASSERT_TRUE(codec::List(Format::kLzhProgram, in, listing).ok());
    EXPECT_EQ(listing.start, c.archive.size() - LzhOf(kFiles).size());
    EXPECT_EQ(listing.end, c.archive.size());

    Bytes none = support::ToBytes("MZ a program with no archive behind it");
    codec::MemoryInput bare(none.data(), none.size());
    codec::Status st = codec::List(Format::kLzhProgram, bare, listing);
    EXPECT_EQ(st.code, Code::kNotArchive);
    EXPECT_EQ(codec::StatusText(st), "no archive found in the program");
}

// The same fault gives the same code in every format, in the format's words.
TEST(Archive, FaultsGiveOneCodeWhateverTheFormat) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        codec::MemoryInput whole(c.archive.data(), c.archive.size());
        codec::Listing listing;
        ASSERT_TRUE(codec::List(c.format, whole, listing).ok());
        const codec::Member& m = listing.members[0];

        // A device that fails under the member's data, and one that fails
        // everywhere.
        support::FailingInput bad(c.archive, m.data_offset, m.data_offset + 1);
        support::DiscardOutput sink;
        EXPECT_EQ(codec::Decode(c.format, bad, m, sink).code, Code::kReadError);
        // (The search for an archive behind a program tells no read error
        // from a program without one.)
        support::FailingInput dead(c.archive, 0);
        codec::Listing none;
        if (c.format != Format::kLzhProgram) {
            EXPECT_EQ(codec::List(c.format, dead, none).code, Code::kReadError);
        }

        // An output that refuses the bytes (a full disk): no read error.
        support::DiscardOutput full(0);
        EXPECT_EQ(codec::Decode(c.format, whole, m, full).code, Code::kWriteError);

        // A spoilt byte of stored data.
        Bytes spoilt = c.archive;
        spoilt[m.data_offset] ^= 0x55;
        codec::MemoryInput in(spoilt.data(), spoilt.size());
        support::DiscardOutput discard;
        codec::Status st = codec::Decode(c.format, in, m, discard);
        EXPECT_EQ(st.code, Code::kBadCrc);
        EXPECT_EQ(codec::StatusText(st).rfind(c.crc_words, 0), 0u) << codec::StatusText(st);
    }
}

// Imploding reads the window and tree flags of the member's record.
TEST(Archive, AZipMemberKeepsTheFlagsItsDecoderReads) {
    std::vector<ziptest::Op> ops = {{'a', 0, 0}, {'b', 0, 0}, {-1, 2, 9}, {'c', 0, 0}, {-1, 3, 5}};
    ziptest::Entry e;
    e.name = "IMPLODED.TXT";
    e.data = ziptest::Expand(ops);
    e.method = 6;
    e.flags = 2 | 4;  // 8 KiB window, literal tree
    e.payload = ziptest::Imploded(ops, true, true, 3);
    Bytes archive = ziptest::MakeZip({e});
    codec::MemoryInput in(archive.data(), archive.size());
    codec::Listing listing;
    ASSERT_TRUE(codec::List(Format::kZip, in, listing).ok());
    Bytes got;
    codec::VectorOutput out(got);
    codec::Status st = codec::Decode(Format::kZip, in, listing.members.at(0), out);
    EXPECT_TRUE(st.ok()) << codec::StatusText(st);
    EXPECT_EQ(got, e.data);
}

TEST(Archive, OnlyPakDecodesPaksOwnMethods) {
    codec::Member crushed;
    crushed.method = 10;
    EXPECT_TRUE(codec::Decodable(Format::kPak, crushed));
    EXPECT_FALSE(codec::Decodable(Format::kArc, crushed));
    codec::Member none;  // method 0 marks the end, no member
    EXPECT_FALSE(codec::Decodable(Format::kPak, none));
}

// ARC's reader stops at a header it cannot read past (a Spark header); the
// members before it and that header are still listed, for the message that
// names it.
TEST(Archive, AnArcListingThatStopsKeepsWhatItRead) {
    Bytes archive = ArcOf(kFiles);
    archive[ArcOf({kFiles[0]}).size() - 2 + 1] = 0x82;  // the second header's method
    codec::MemoryInput in(archive.data(), archive.size());
    codec::Listing listing;
    codec::Status st = codec::List(Format::kArc, in, listing);
    EXPECT_EQ(st.code, Code::kUnsupported);
    ASSERT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.members[1].name, kFiles[1].name);
}

// The interface must hand each decoder every field it reads: over the shared
// vectors, every member decodes through it exactly as through its own codec.
Bytes Native(Format f, codec::Input& in, size_t i, codec::Status& st) {
    Bytes out;
    codec::VectorOutput sink(out);
    bool ok = false;
    if (f == Format::kZip) {
        zip::Archive a;
        ok = zip::ReadArchive(in, a).ok() && zip::ExtractMember(in, a.members[i], sink).ok();
    } else if (f == Format::kArc || f == Format::kPak) {
        std::vector<arc::Member> members;
        ok = arc::ReadDirectory(in, members) == arc::Status::Ok &&
             arc::Extract(in, members[i], f == Format::kPak ? arc::kLastPakMethod : arc::kLastArcMethod,
                          sink) == arc::Status::Ok;
    } else {
        std::vector<lzh::Member> members;
        ok = lzh::list_members(in, members) == lzh::Status::Ok &&
             lzh::decode_member(in, members[i], sink) == lzh::Status::Ok;
    }
    st = ok ? codec::Status() : codec::Status(Code::kBadData, "native");
    return out;
}

TEST(Archive, EverySharedVectorDecodesAsThroughItsOwnCodec) {
    std::filesystem::path root(TESTDATA_DIR);
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test vectors at " << TESTDATA_DIR;
    size_t members = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string ext = entry.path().extension().string();
        for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        Format f;
        if (ext == ".zip") f = Format::kZip;
        else if (ext == ".arc") f = Format::kArc;
        else if (ext == ".pak") f = Format::kPak;
        else if (ext == ".lzh" || ext == ".lha") f = Format::kLzh;
        else continue;
        SCOPED_TRACE(entry.path().string());
        Bytes archive = support::ReadFile(entry.path().string());
        codec::MemoryInput in(archive.data(), archive.size());
        codec::Listing listing;
        if (!codec::List(f, in, listing).ok()) continue;
        for (size_t i = 0; i < listing.members.size(); ++i) {
            Bytes got;
            codec::VectorOutput out(got);
            codec::Status st = codec::Decode(f, in, listing.members[i], out), native;
            Bytes want = Native(f, in, i, native);
            EXPECT_EQ(st.ok(), native.ok()) << listing.members[i].name << ": " << codec::StatusText(st);
            if (st.ok() && native.ok()) {
                EXPECT_TRUE(got == want) << listing.members[i].name;
            }
            ++members;
        }
    }
    EXPECT_GT(members, 0u);
}

}  // namespace
