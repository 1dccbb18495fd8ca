// The proof's LZH reading: a plain archive, and the archive part of a
// self-extracting program, on archives built in memory by our LZH codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "proof/proof.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

using proof::Depth;
using proof::Kind;
using proof::MemberFact;
using Bytes = std::vector<uint8_t>;

struct Entry {
    std::string name, data;
};

// A name in lower case, a file that packs well and an empty file. The second is 3000 + 3 = 3003
// bytes long.
const std::vector<Entry> kThree = {{"readme.txt", "read me first\r\n"},
                                   {"GAME.EXE", std::string(3000, 'x') + "end"},
                                   {"EMPTY", ""}};

Bytes Lzh(const std::vector<Entry>& entries) {
    Bytes out;
    for (const Entry& e : entries) {
        lzh::Member m;
        m.name = e.name;
        lzh::append_member(out, m, reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    }
    // A zero where the next header's size would stand ends an LZH archive.
    out.push_back(0);
    return out;
}

void Write(const TempDrive& d, const std::string& name, const Bytes& b) {
    d.File(name, std::string(b.begin(), b.end()));
}

uint32_t Crc32(const std::string& s) { return zip::Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// What a ZIP source of the entries declares: names, sizes and CRC-32 only.
std::vector<MemberFact> ZipListing(const std::vector<Entry>& entries) {
    std::vector<MemberFact> facts;
    for (const Entry& e : entries) {
        MemberFact f;
        f.dosName = e.name;
        // Member facts hold names in DOS capitals, so the lower-case "readme.txt" has to be folded
        // here to be found as "README.TXT".
        for (char& c : f.dosName)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        f.size = e.data.size();
        f.crc32 = Crc32(e.data);
        f.hasCrc32 = true;
        facts.push_back(f);
    }
    return facts;
}

TEST(ReadLzhMembers, PlainArchiveAndProgram) {
    TempDrive d;
    const Bytes archive = Lzh(kThree);
    Write(d, "A.LZH", archive);
    Bytes program = {'M', 'Z'};
    // The stub is filled up to 5000 bytes, so the archive begins at offset 5000. The reader is not
    // told this offset and has to find the archive itself.
    program.resize(5000, 0x90);
    program.insert(program.end(), archive.begin(), archive.end());
    Write(d, "A.EXE", program);
    for (auto [path, kind] : {std::pair{"A.LZH", Kind::Lzh}, std::pair{"A.EXE", Kind::LzhProgram}}) {
        std::vector<MemberFact> listed, decoded;
        std::string why;
        // The same file is read twice, from its headers and by unpacking, so that the two sets of
        // facts can be compared below.
        ASSERT_TRUE(proof::ReadMembers(path, kind, Depth::kDirectory, listed, why)) << path << why;
        ASSERT_TRUE(proof::ReadMembers(path, kind, Depth::kContent, decoded, why)) << path << why;
        ASSERT_EQ(decoded.size(), 3u) << path;
        EXPECT_EQ(decoded[0].dosName, "README.TXT") << path;
        EXPECT_EQ(decoded[1].size, 3003u) << path;
        // An LZH header records a CRC-16 of the unpacked data. A CRC-32 can come only from
        // decoding the member.
        EXPECT_TRUE(listed[1].hasCrc16 && !listed[1].hasCrc32) << path;
        EXPECT_EQ(decoded[1].crc32, Crc32(kThree[1].data)) << path;
        // A ZIP source's CRC-32s meet the decoded LZH members, not the listed ones.
        EXPECT_TRUE(proof::Holds(decoded, ZipListing(kThree), why)) << path << why;
        // Names and sizes agree here, yet without a check that both sides carry the member does
        // not count as held.
        EXPECT_FALSE(proof::Holds(listed, ZipListing(kThree), why)) << path;
    }
}

// A folder entry holds no file: neither reading counts it, so an archive with
// one holds nothing more than the files of its source.
TEST(ReadLzhMembers, FolderEntryIsNoMember) {
    TempDrive d;
    const std::vector<Entry> files = {kThree[0], kThree[1]};
    Bytes archive;
    lzh::Member first;
    first.name = files[0].name;
    lzh::append_member(archive, first, reinterpret_cast<const uint8_t*>(files[0].data.data()),
                       files[0].data.size());
    lzh::Member folder;
    folder.name = "SUB";
    // This method marks a directory entry, and 0x10 is the DOS directory attribute. Such an entry
    // has a header and no data, hence write_header in place of append_member. It stands between
    // the two files, so a reader must step over it correctly to reach GAME.EXE.
    folder.method = "-lhd-";
    folder.attr = 0x10;
    lzh::write_header(archive, folder);
    lzh::Member second;
    second.name = files[1].name;
    lzh::append_member(archive, second, reinterpret_cast<const uint8_t*>(files[1].data.data()),
                       files[1].data.size());
    archive.push_back(0);
    Write(d, "F.LZH", archive);
    for (Depth depth : {Depth::kDirectory, Depth::kContent}) {
        std::vector<MemberFact> facts;
        std::string why;
        ASSERT_TRUE(proof::ReadMembers("F.LZH", Kind::Lzh, depth, facts, why)) << why;
        ASSERT_EQ(facts.size(), 2u);
        EXPECT_EQ(facts[0].dosName, "README.TXT");
        EXPECT_EQ(facts[1].dosName, "GAME.EXE");
        // Listed LZH members have no CRC-32 to set against the ZIP listing, so the comparison
        // makes sense for decoded members alone.
        if (depth == Depth::kContent) {
            EXPECT_TRUE(proof::Holds(facts, ZipListing(files), why)) << why;
            EXPECT_TRUE(proof::HoldsNothingMore(facts, ZipListing(files), why)) << why;
        }
    }
}

TEST(ReadLzhMembers, WhatCannotBeRead) {
    TempDrive d;
    Bytes archive = Lzh(kThree);
    Bytes program = {'M', 'Z'};
    program.resize(5000, 0x90);
    // Written before the archive is appended, so NONE.EXE is the same 5000-byte stub with nothing
    // behind it.
    Write(d, "NONE.EXE", program);
    program.insert(program.end(), archive.begin(), archive.end());
    Write(d, "A.EXE", program);
    std::vector<lzh::Member> members;
    // The listing is needed for data_offset, which places the damage below inside the packed data
    // of GAME.EXE.
    ASSERT_EQ(lzh::list_members(archive.data(), archive.size(), members), lzh::Status::Ok);
    Bytes spoilt = archive;
    // Changes the sixth packed byte and leaves the headers alone, so the directory still reads and
    // the fault shows only on decoding.
    spoilt[members[1].data_offset + 5] ^= 0x55;
    Write(d, "SPOILT.LZH", spoilt);
    Bytes cut = archive;
    // Three packed bytes of GAME.EXE remain. Its header promises more than the file holds, so even
    // listing the archive fails.
    cut.resize(members[1].data_offset + 3);
    Write(d, "CUT.LZH", cut);
    const struct {
        const char* path;
        Kind kind;
        bool listed;  // the directory still reads
    } cases[] = {
        {"A.EXE", Kind::Lzh, false},  // a program is no plain archive
        {"NONE.EXE", Kind::LzhProgram, false},
        {"SPOILT.LZH", Kind::Lzh, true},
        {"CUT.LZH", Kind::Lzh, false},
        {"MISSING.LZH", Kind::Lzh, false},
    };
    for (const auto& c : cases) {
        std::vector<MemberFact> facts;
        std::string why;
        EXPECT_EQ(proof::ReadMembers(c.path, c.kind, Depth::kDirectory, facts, why), c.listed) << c.path;
        // Decoding must fail in every row, also for SPOILT.LZH, whose directory reads well.
        EXPECT_FALSE(proof::ReadMembers(c.path, c.kind, Depth::kContent, facts, why)) << c.path;
        EXPECT_FALSE(why.empty()) << c.path;
    }
}

}  // namespace
