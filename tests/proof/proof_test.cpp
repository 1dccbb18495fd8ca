// The proof on archives built byte by byte: what it reads, what it compares,
// and the comment written into an end record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/zip/zip.h"
#include "proof/proof.h"
#include "proof/zip_comment.h"
#include "support/bytes.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

using proof::Depth;
using proof::Kind;
using proof::MemberFact;
using support::Bytes;
using support::Put16;
using support::Put32;
// Appends the bare bytes, without length or terminator; the callers write the length field
// themselves.
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Entry {
    std::string name, data;
    uint32_t crcXor = 0;      // spoils the stored CRC
    // 0x20 is the DOS archive attribute of an ordinary file. Tests put 0x08 here for a volume
    // label and 0x10 for a directory.
    uint32_t externalAttr = 0x20;
};

// A ZIP archive of stored members, as any packer writes one.
Bytes StoredZip(const std::vector<Entry>& entries, const std::string& comment = "") {
    // Local headers and data go straight to out, while the central directory grows beside them,
    // because it has to follow the last member.
    Bytes out, central;
    for (const Entry& e : entries) {
        // The spoilt value goes into both the local and the central header. The two agree with
        // each other, so only reading the content can show the mismatch.
        uint32_t crc = zip::Crc32(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size()) ^ e.crcXor;
        // Taken before the local header is written, since the central entry must point at the
        // start of that header.
        uint32_t offset = uint32_t(out.size());
        Put32(out, 0x04034b50);
        // Version 1.0, no flags, method 0 (stored), time 0 and date. 0x2821 is year 20 after 1980,
        // month 1, day 1: 1 January 2000.
        Put16(out, 10), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x2821);
        // The size is written twice because packed and unpacked size are the same for a stored
        // member.
        Put32(out, crc), Put32(out, uint32_t(e.data.size())), Put32(out, uint32_t(e.data.size()));
        Put16(out, unsigned(e.name.size())), Put16(out, 0);
        PutText(out, e.name);
        PutText(out, e.data);
        Put32(central, 0x02014b50);
        // The high byte of the first field is 0, which names MS-DOS as the maker, so the external
        // attributes further on are DOS attributes.
        Put16(central, 20), Put16(central, 10), Put16(central, 0), Put16(central, 0);
        Put16(central, 0), Put16(central, 0x2821);
        Put32(central, crc), Put32(central, uint32_t(e.data.size())), Put32(central, uint32_t(e.data.size()));
        Put16(central, unsigned(e.name.size())), Put16(central, 0), Put16(central, 0);
        Put16(central, 0), Put16(central, 0), Put32(central, e.externalAttr), Put32(central, offset);
        PutText(central, e.name);
    }
    // Must be taken before the central directory is appended, as the end record gives the offset
    // of its first entry.
    uint32_t cdOffset = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054b50);
    // Both disk numbers are 0, and the entry count appears twice, for this disk and for the whole
    // archive.
    Put16(out, 0), Put16(out, 0), Put16(out, unsigned(entries.size())), Put16(out, unsigned(entries.size()));
    Put32(out, uint32_t(central.size())), Put32(out, cdOffset), Put16(out, unsigned(comment.size()));
    PutText(out, comment);
    return out;
}

// The CRC-16 that ARC and LZH store: start at 0, lowest bit first, polynomial 0xA001. Each byte is
// mixed into the low half and then shifted out bit by bit, with the polynomial applied whenever a
// 1 leaves. The single byte 0x01 gives 0xC0C1, and an empty string gives 0.
uint16_t Crc16(const std::string& s) {
    uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// An ARC archive of stored (method 2) members.
Bytes StoredArc(const std::vector<Entry>& entries) {
    Bytes out;
    for (const Entry& e : entries) {
        // Each ARC member starts with the mark 0x1A and its method byte; the same mark followed by
        // method 0 ends the archive.
        out.push_back(0x1A);
        out.push_back(2);
        std::string name = e.name;
        // The name field has a fixed 13 bytes: up to twelve characters of an 8.3 name, filled with
        // zeros.
        name.resize(13, '\0');
        PutText(out, name);
        Put32(out, uint32_t(e.data.size()));
        // ARC stores the date before the time, the reverse of the order in the ZIP headers above.
        Put16(out, 0x2821), Put16(out, 0);
        // The field has 16 bits, so a crcXor that is meant to spoil an ARC member must have a bit
        // set in its low half.
        Put16(out, Crc16(e.data) ^ uint16_t(e.crcXor));
        Put32(out, uint32_t(e.data.size()));
        PutText(out, e.data);
    }
    out.push_back(0x1A);
    out.push_back(0);
    return out;
}

void Write(const TempDrive& d, const std::string& name, const Bytes& b) {
    d.File(name, std::string(b.begin(), b.end()));
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed reading is recorded
// and the test goes on with whatever facts there are. Tests that index the result check its size
// first.
std::vector<MemberFact> Read(const std::string& path, Kind kind, Depth depth) {
    std::vector<MemberFact> facts;
    std::string why;
    EXPECT_TRUE(proof::ReadMembers(path, kind, depth, facts, why)) << path << ": " << why;
    return facts;
}

const std::vector<Entry> kThree = {{"readme.txt", "read me first\r\n"}, {"GAME.EXE", std::string(300, 'x')},
                                   {"EMPTY", ""}};

TEST(ReadMembers, ZipDirectoryAndContentAgree) {
    TempDrive d;
    Write(d, "A.ZIP", StoredZip(kThree));
    // The same file is read by its bare name and then by its full DOS path; both must lead to it.
    std::vector<MemberFact> listed = Read("A.ZIP", Kind::Zip, Depth::kDirectory);
    std::vector<MemberFact> decoded = Read("C:\\A.ZIP", Kind::Zip, Depth::kContent);
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(listed[0].dosName, "README.TXT");  // as DOS compares names
    EXPECT_EQ(listed[1].size, 300u);
    EXPECT_TRUE(listed[0].hasCrc32);
    // A ZIP directory stores a CRC-32 alone. The CRC-16 appears once the content has been decoded,
    // and it is what later allows a comparison with an ARC.
    EXPECT_FALSE(listed[0].hasCrc16);
    EXPECT_TRUE(decoded[0].hasCrc16);
    EXPECT_EQ(decoded[0].crc16, Crc16("read me first\r\n"));
    std::string why;
    // The second list is the old archive, whose members must be found in the first.
    EXPECT_TRUE(proof::Holds(decoded, listed, why)) << why;
}

TEST(ReadMembers, ContentThatDoesNotMatchItsCrcIsRefused) {
    TempDrive d;
    std::vector<Entry> spoiled = kThree;
    spoiled[1].crcXor = 1;
    Write(d, "Z.ZIP", StoredZip(spoiled));
    // Z.ZIP is already on disk with its own change, so the value can be set anew for the ARC.
    spoiled[1].crcXor = 0x100;
    Write(d, "A.ARC", StoredArc(spoiled));
    for (auto [path, kind] : {std::pair{"Z.ZIP", Kind::Zip}, std::pair{"A.ARC", Kind::Arc}}) {
        std::vector<MemberFact> facts;
        std::string why;
        // The listing does not look at the data, so the wrong CRC goes unnoticed at this depth.
        EXPECT_TRUE(proof::ReadMembers(path, kind, Depth::kDirectory, facts, why)) << why;
        EXPECT_FALSE(proof::ReadMembers(path, kind, Depth::kContent, facts, why)) << path;
        // rfind with position 0 tests the start of the text: the message must name the member, and
        // its further wording is left open.
        EXPECT_EQ(why.rfind("GAME.EXE: ", 0), 0u) << why;
    }
}

TEST(ReadMembers, ArcAgainstTheZipOfItsMembers) {
    TempDrive d;
    // The ARC has two members and the ZIP a third, EMPTY, which is no obstacle: the new archive
    // may hold more than the old one.
    Write(d, "OLD.ARC", StoredArc({{"README.TXT", "read me first\r\n"}, {"GAME.EXE", std::string(300, 'x')}}));
    Write(d, "OLD.ZIP", StoredZip(kThree));
    std::vector<MemberFact> arc = Read("OLD.ARC", Kind::Arc, Depth::kDirectory);
    ASSERT_EQ(arc.size(), 2u);
    EXPECT_TRUE(arc[0].hasCrc16);
    EXPECT_FALSE(arc[0].hasCrc32);
    std::string why;
    // Listed ZIP members carry only CRC-32: no check in common with the ARC's.
    EXPECT_FALSE(proof::Holds(Read("OLD.ZIP", Kind::Zip, Depth::kDirectory), arc, why));
    // Decoding the ZIP's members yields their CRC-16, which meets the one in the ARC's headers.
    EXPECT_TRUE(proof::Holds(Read("OLD.ZIP", Kind::Zip, Depth::kContent), arc, why)) << why;
    // Decoded, the ARC's members carry CRC-32 as well.
    std::vector<MemberFact> decoded = Read("OLD.ARC", Kind::Arc, Depth::kContent);
    EXPECT_TRUE(decoded[0].hasCrc32);
    EXPECT_TRUE(proof::Holds(Read("OLD.ZIP", Kind::Zip, Depth::kDirectory), decoded, why)) << why;
}

TEST(ReadMembers, VolumeLabelIsNoMember) {
    TempDrive d;
    // The last two values are crcXor and externalAttr. 0x08 is the DOS volume label attribute, so
    // MYDISK is not a file.
    Write(d, "V.ZIP", StoredZip({{"MYDISK", "", 0, 0x08}, {"A.TXT", "a"}}));
    std::vector<MemberFact> facts = Read("V.ZIP", Kind::Zip, Depth::kContent);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].dosName, "A.TXT");
}

TEST(ReadMembers, WhatCannotBeRead) {
    TempDrive d;
    d.File("JUNK.ZIP", "this is no archive at all");
    Bytes cut = StoredZip(kThree);
    // Without a comment the end record has 22 bytes. Cutting 30 removes all of it and the last 8
    // bytes of the central directory, so nothing is left to say where that directory starts.
    cut.resize(cut.size() - 30);
    Write(d, "CUT.ZIP", cut);
    d.File("JUNK.ARC", "no archive either");
    struct {
        const char* path;
        Kind kind;
    } cases[] = {{"NONE.ZIP", Kind::Zip}, {"JUNK.ZIP", Kind::Zip}, {"CUT.ZIP", Kind::Zip},
                 {"JUNK.ARC", Kind::Arc}, {"NONE.ARC", Kind::Arc}};
    for (auto& c : cases) {
        std::vector<MemberFact> facts;
        std::string why;
        EXPECT_FALSE(proof::ReadMembers(c.path, c.kind, Depth::kContent, facts, why)) << c.path;
        EXPECT_FALSE(why.empty()) << c.path;
    }
}

// crc16 is an int so that -1 can mean "not recorded"; every value from 0 to 65535, zero included,
// stays usable as a real checksum.
MemberFact Fact(const std::string& name, uint64_t size, uint32_t crc32, int crc16 = -1) {
    MemberFact f;
    f.dosName = name;
    f.size = size;
    f.crc32 = crc32;
    f.hasCrc32 = true;
    if (crc16 >= 0) {
        f.crc16 = uint16_t(crc16);
        f.hasCrc16 = true;
    }
    return f;
}

TEST(Holds, Cases) {
    // A.TXT has no CRC-16 and B.TXT has one. Rows whose new B.TXT lacks it still hold, because a
    // check counts only where both sides carry it. Members are matched by name, not by position,
    // as the first row shows. Where a name occurs twice, one match is enough: the unequal A.TXT of
    // 9 bytes does not spoil the one of 10.
    const std::vector<MemberFact> old = {Fact("A.TXT", 10, 0xAAAA), Fact("B.TXT", 20, 0xBBBB, 7)};
    struct {
        const char* name;
        std::vector<MemberFact> now;
        bool holds;
        const char* why;
    } cases[] = {
        {"same", {Fact("B.TXT", 20, 0xBBBB, 7), Fact("A.TXT", 10, 0xAAAA)}, true, ""},
        {"extra member", {Fact("A.TXT", 10, 0xAAAA), Fact("B.TXT", 20, 0xBBBB), Fact("C", 1, 1)}, true, ""},
        {"missing", {Fact("A.TXT", 10, 0xAAAA)}, false, "B.TXT is missing from the new archive"},
        {"size", {Fact("A.TXT", 11, 0xAAAA), Fact("B.TXT", 20, 0xBBBB)}, false,
         "A.TXT differs in the new archive"},
        {"crc32", {Fact("A.TXT", 10, 0xAAAA), Fact("B.TXT", 20, 0xBBBC, 7)}, false,
         "B.TXT differs in the new archive"},
        {"crc16", {Fact("A.TXT", 10, 0xAAAA), Fact("B.TXT", 20, 0xBBBB, 8)}, false,
         "B.TXT differs in the new archive"},
        {"one of two of a name", {Fact("A.TXT", 9, 1), Fact("A.TXT", 10, 0xAAAA), Fact("B.TXT", 20, 0xBBBB)},
         true, ""},
        {"empty", {}, false, "A.TXT is missing from the new archive"},
    };
    for (auto& c : cases) {
        std::string why;
        EXPECT_EQ(proof::Holds(c.now, old, why), c.holds) << c.name;
        if (!c.holds) {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
    std::string why;
    // The empty list is the old side here, so there is no member to look for.
    EXPECT_TRUE(proof::Holds(old, {}, why));  // an empty old archive is held by anything
}

// Dates and attributes are kept facts too, where both sides record them.
TEST(Holds, DatesAndAttributes) {
    // As with Fact, a negative attr leaves the attributes unrecorded, while 0 records a file with
    // no attribute set.
    auto Stamped = [](uint16_t date, uint16_t time, int attr = -1) {
        MemberFact f = Fact("A.TXT", 10, 0xAAAA);
        f.date = date, f.time = time, f.hasStamp = true;
        if (attr >= 0) f.attr = uint8_t(attr), f.hasAttr = true;
        return f;
    };
    // DOS time counts seconds in steps of two, so t + 1 is 11:17:32, the smallest difference that
    // can be stored.
    const uint16_t d = 0x1A6E, t = 0x5A2F;  // 14 March 1993, 11:17:30
    MemberFact unstamped = Fact("A.TXT", 10, 0xAAAA);
    // Of the attributes, 0x01 (read-only), 0x02 (hidden) and 0x04 (system) must agree, while 0x20
    // (archive) may differ. Date and time 0 count as no date, even with hasStamp set. 0x1A60 is
    // day 0 of March 1993, which equals 0x1A5C, 28 February, as 1993 is no leap year.
    struct {
        const char* name;
        MemberFact old, now;
        bool holds;
        const char* why;
    } cases[] = {
        {"same date and marks", Stamped(d, t, 0x23), Stamped(d, t, 0x23), true, ""},
        {"two seconds later", Stamped(d, t, 0x20), Stamped(d, t + 1, 0x20), false,
         "A.TXT has another date in the new archive"},
        {"another day", Stamped(d, t), Stamped(d + 1, t), false, "A.TXT has another date in the new archive"},
        {"hidden lost", Stamped(d, t, 0x22), Stamped(d, t, 0x20), false,
         "A.TXT has other attributes in the new archive"},
        {"system lost", Stamped(d, t, 0x24), Stamped(d, t, 0x20), false,
         "A.TXT has other attributes in the new archive"},
        {"read-only gained", Stamped(d, t, 0x20), Stamped(d, t, 0x21), false,
         "A.TXT has other attributes in the new archive"},
        {"archive bit alone", Stamped(d, t, 0x00), Stamped(d, t, 0x20), true, ""},
        {"no attributes in the old format (ARC)", Stamped(d, t), Stamped(d, t, 0x22), true, ""},
        {"no date in the old member", Stamped(0, 0, 0x20), Stamped(d, t, 0x20), true, ""},
        {"March day 0 is stored as 28 February", Stamped(0x1A60, t), Stamped(0x1A5C, t), true, ""},
        {"no stamps at all", unstamped, unstamped, true, ""},
    };
    for (auto& c : cases) {
        std::string why;
        // Holds takes the new archive first, although the table lists the old member first.
        EXPECT_EQ(proof::Holds({c.now}, {c.old}, why), c.holds) << c.name;
        if (!c.holds) {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
}

// Paths fold as DOS folds them, whichever separator was stored; a folder
// entry is a folder, held by an entry or by a path through it.
TEST(ReadMembers, PathsAndFolderEntries) {
    TempDrive d;
    Entry marked{"DATA", ""};
    // DATA has no trailing slash, so its directory attribute alone makes it a folder; "saves/"
    // shows the other sign, the slash, with an ordinary attribute.
    marked.externalAttr = 0x10;
    Write(d, "T.ZIP", StoredZip({{"game/data/l1.dat", "level"}, {"DOCS\\READ.ME", "doc"}, {"saves/", ""}, marked}));
    std::vector<MemberFact> facts = Read("T.ZIP", Kind::Zip, Depth::kContent);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0].dosName, "GAME\\DATA\\L1.DAT");
    EXPECT_FALSE(facts[0].folder);
    EXPECT_EQ(facts[1].dosName, "DOCS\\READ.ME");
    // The trailing slash is dropped from the name, so both kinds of folder entry compare alike.
    EXPECT_EQ(facts[2].dosName, "SAVES");
    EXPECT_TRUE(facts[2].folder);
    EXPECT_EQ(facts[3].dosName, "DATA");
    EXPECT_TRUE(facts[3].folder);
}

TEST(Holds, FoldersAndNothingMore) {
    // Size and checksum are 0, as for an empty file. The folder flag is what tells the two apart,
    // and the row with a file in place of the empty folder depends on it.
    auto folder = [](const char* name) {
        MemberFact f = Fact(name, 0, 0);
        f.folder = true;
        return f;
    };
    // No row has an entry for GAME, yet it is not reported missing, because paths such as
    // GAME\DATA\L1.DAT lead through it. GAME\SAVES has nothing below it in the old archive, so it
    // needs an entry of its own or a new path through it. The last row gives such a path, S1,
    // which satisfies Holds and is at the same time one file too many.
    const std::vector<MemberFact> old = {Fact("GAME\\DATA\\L1.DAT", 5, 0x11), folder("GAME\\SAVES"),
                                         folder("GAME"), Fact("READ.ME", 3, 0x22)};
    struct {
        const char* name;
        std::vector<MemberFact> now;
        const char* holds;  // why not, or "" when held
        const char* more;   // why HoldsNothingMore fails, or ""
    } cases[] = {
        {"entries only where empty",
         {Fact("READ.ME", 3, 0x22), Fact("GAME\\DATA\\L1.DAT", 5, 0x11), folder("GAME\\SAVES")}, "", ""},
        {"empty folder lost", {Fact("READ.ME", 3, 0x22), Fact("GAME\\DATA\\L1.DAT", 5, 0x11)},
         "the folder GAME\\SAVES is missing from the new archive", ""},
        {"a file where the empty folder was",
         {Fact("READ.ME", 3, 0x22), Fact("GAME\\DATA\\L1.DAT", 5, 0x11), Fact("GAME\\SAVES", 0, 0)},
         "the folder GAME\\SAVES is missing from the new archive",
         "the new archive holds GAME\\SAVES, which the old one does not"},
        {"file moved to another folder",
         {Fact("READ.ME", 3, 0x22), Fact("GAME\\L1.DAT", 5, 0x11), folder("GAME\\SAVES")},
         "GAME\\DATA\\L1.DAT is missing from the new archive",
         "the new archive holds GAME\\L1.DAT, which the old one does not"},
        {"a folder more",
         {Fact("READ.ME", 3, 0x22), Fact("GAME\\DATA\\L1.DAT", 5, 0x11), folder("GAME\\SAVES"),
          folder("OLD")},
         "", "the new archive holds the folder OLD, which the old one does not"},
        {"a file more in a folder of the old one",
         {Fact("READ.ME", 3, 0x22), Fact("GAME\\DATA\\L1.DAT", 5, 0x11), Fact("GAME\\SAVES\\S1", 1, 1)}, "",
         "the new archive holds GAME\\SAVES\\S1, which the old one does not"},
    };
    for (auto& c : cases) {
        std::string why;
        // An empty expected text means success: its first character is the terminating zero, so
        // the negation gives true.
        EXPECT_EQ(proof::Holds(c.now, old, why), !*c.holds) << c.name;
        if (*c.holds) {
            EXPECT_EQ(why, c.holds) << c.name;
        }
        // The text is used again, so a message left by Holds must not pass for one from
        // HoldsNothingMore.
        why.clear();
        EXPECT_EQ(proof::HoldsNothingMore(c.now, old, why), !*c.more) << c.name;
        if (*c.more) {
            EXPECT_EQ(why, c.more) << c.name;
        }
    }
}

// The comment as one reading of the archive gives it.
bool ReadZipComment(const std::string& path, std::vector<uint8_t>& comment, std::string& why) {
    proof::ZipFacts facts;
    // On failure the caller's comment stays as it was; it is replaced only after a good reading.
    if (!proof::ReadZip(path, Depth::kDirectory, facts, why)) return false;
    comment = facts.comment;
    return true;
}

TEST(ZipComment, WrittenReadAndReplaced) {
    TempDrive d;
    Write(d, "N.ZIP", StoredZip(kThree));
    const std::string text = "Uploaded by the sysop.\r\nCall our board!\r\n";
    std::vector<uint8_t> comment(text.begin(), text.end()), back;
    std::string why;
    ASSERT_TRUE(proof::WriteZipComment("N.ZIP", comment, why)) << why;
    ASSERT_TRUE(ReadZipComment("N.ZIP", back, why)) << why;
    EXPECT_EQ(back, comment);
    EXPECT_EQ(Read("N.ZIP", Kind::Zip, Depth::kContent).size(), 3u);  // still a whole archive
    // The archive built with the comment from the start must match byte for byte, so the writing
    // may change the length field and the text behind it, and nothing else.
    Bytes expected = StoredZip(kThree, text);
    std::ifstream in(d.Host("N.ZIP"), std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), expected);

    // The file has to become shorter by the comment's 41 bytes and its length field return to 0;
    // the comparison with the first archive below shows both.
    ASSERT_TRUE(proof::WriteZipComment("N.ZIP", {}, why)) << why;  // replaced by none
    ASSERT_TRUE(ReadZipComment("N.ZIP", back, why));
    EXPECT_TRUE(back.empty());
    std::ifstream again(d.Host("N.ZIP"), std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(again)), {}), StoredZip(kThree));
}

TEST(ZipComment, NoEndRecordChangesNothing) {
    TempDrive d;
    // Ten bytes, fewer than the 22 of an end record. Writing must fail before it touches the file,
    // which the last check confirms on the raw bytes.
    d.File("JUNK.ZIP", "no archive");
    std::vector<uint8_t> comment = {'h', 'i'}, back;
    std::string why;
    EXPECT_FALSE(proof::WriteZipComment("JUNK.ZIP", comment, why));
    EXPECT_FALSE(ReadZipComment("JUNK.ZIP", back, why));
    std::ifstream in(d.Host("JUNK.ZIP"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "no archive");
}

}  // namespace

// Info-ZIP's own layouts: a plain archive, one packed from a pipe (which ends
// in ZIP64 records), one behind a program stub whose offsets count it, and the
// names a flat unpacker refuses.
TEST(ZipOutside, LayoutsOfARealPacker) {
    // prefix is the number of bytes expected before the archive, and unfit the first refused name
    // in its stored spelling, or "" if all fit. "longfilename.txt" has twelve characters before
    // its dot where DOS allows eight. With -r, zip stores the entry "sub/" ahead of the file in
    // it, so the folder is the one reported.
    struct {
        const char* name;
        const char* make;  // shell commands in the drive's root that make X.ZIP
        uint64_t prefix;
        const char* unfit;
    } cases[] = {
        {"Plain", "printf hello > A.TXT && zip -q X.ZIP A.TXT", 0, ""},
        {"FromAPipe", "printf hello | zip -q > X.ZIP", 0, ""},
        {"StubCounted",
         "printf hello > A.TXT && zip -q Y.ZIP A.TXT && { head -c 1000 /dev/zero; cat Y.ZIP; } > X.ZIP"
         " && zip -q -A X.ZIP",
         1000, ""},
        {"LongName",
         "printf hello > A.TXT && printf hi > longfilename.txt && zip -q X.ZIP A.TXT longfilename.txt", 0,
         "longfilename.txt"},
        {"Directory", "mkdir sub && printf hello > sub/a.txt && zip -qr X.ZIP sub", 0, "sub/"},
    };
    for (auto& c : cases) {
        // A new drive for each row, as zip would otherwise add to the X.ZIP left by the row
        // before.
        TempDrive d;
        // The commands are joined with &&, so a step that fails, or a machine without zip, stops
        // the test here and not in the reading.
        ASSERT_EQ(std::system((std::string("cd '") + d.root() + "' && " + c.make).c_str()), 0) << c.name;
        proof::ZipFacts facts;
        std::string why;
        ASSERT_TRUE(proof::ReadZip("X.ZIP", Depth::kDirectory, facts, why)) << c.name << ": " << why;
        const proof::ZipOutside& outside = facts.outside;
        EXPECT_EQ(outside.prefixBytes, c.prefix) << c.name;
        // These stay 0 or empty in every row: the stub counts as a prefix, not as damage, and the
        // ZIP64 records of the piped archive are not taken for stray bytes.
        EXPECT_EQ(outside.trailingBytes, 0u) << c.name;
        EXPECT_EQ(outside.innerBytes, 0u) << c.name;
        EXPECT_EQ(outside.damage, "") << c.name;
        EXPECT_EQ(outside.commentedMember, "") << c.name;
        EXPECT_EQ(outside.unfitMember, c.unfit) << c.name;
    }
}
