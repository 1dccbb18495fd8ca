// pkunzip run as a user runs it: in a fresh folder mapped as drive C, on
// archives made here by Debian's zip and by hand, and on the shared vectors.
// Exit code, screen text and the files left behind are all checked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "codecs/zip/zip.h"
#include "dos/names.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"
#include "test_util.h"

using ziptest::Bytes;
using ziptest::Entry;
using support::Listing;
using support::Quote;
using support::ReadFile;
using support::WriteFile;

namespace {

// 1 June 1991 12:00:00 UTC, the stamp MakeZip gives every member.
constexpr time_t kFixtureTime = 675777600;

// Every entry below dir by its relative path; folders end in '/'.
std::set<std::string> Tree(const std::string& dir, const std::string& rel = "") {
    // Recurses with rel grown by one part; each call returns paths counted from dir, not from rel,
    // so the results of a folder can be added as they are.
    std::set<std::string> out;
    for (const std::string& name : Listing(rel.empty() ? dir : dir + "/" + rel)) {
        std::string sub = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // lstat does not follow a link, so a link to a folder is listed as a plain entry and
        // cannot lead the recursion out of dir or round in circles.
        if (lstat((dir + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.insert(sub + "/");
            for (const std::string& e : Tree(dir, sub)) out.insert(e);
        } else {
            out.insert(sub);
        }
    }
    return out;
}

// Drive C is a fresh temporary folder; pkunzip runs in C:\WORK.
class Pkunzip : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path();
        work_ = root_ + "/WORK";
        // gtest builds a new fixture object for each test, so dir_ and both paths start fresh. If
        // mkdir fails, the ASSERT in SetUp keeps the test body from running.
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    }

    // prefix: shell words run before pkunzip ("ulimit -n 64 && ").
    int Run(const std::string& args, std::string& out, const std::string& prefix = "") {
        // One shell line: the prefix acts in the same shell that then starts pkunzip, which
        // inherits its limits. args goes in unquoted, so callers quote backslashes and wildcards
        // themselves; 2>&1 puts errors and normal output into out as one stream.
        std::string cmd = "cd " + Quote(work_) + " && " + prefix + "TZ=UTC DOS_DRIVES=" + Quote("C=" + root_) +
                          " " + Quote(std::string(PKUNZIP)) + " " + args + " 2>&1";
        return support::Capture(cmd, out);
    }

    support::TempDir dir_;
    std::string root_, work_;
};

}  // namespace

TEST_F(Pkunzip, ExtractsDebianZipArchivesWithDatesAndReadOnly) {
    const std::string src = root_ + "/SRC";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of a text that packs well\n";
    WriteFile(src + "/TEXT.TXT", ziptest::ToBytes(text));
    WriteFile(src + "/LOCKED.DAT", ziptest::ToBytes("keep me\n"));
    WriteFile(src + "/EMPTY", {});
    ASSERT_EQ(support::Run("cd " + Quote(src) + " && TZ=UTC touch -d '1995-03-04 05:06:08' TEXT.TXT LOCKED.DAT EMPTY" +
                    " && chmod 444 LOCKED.DAT"),
              0);
    // zip -0 stores the members and -9 deflates them, so the same files go through two methods and
    // must come out alike.
    for (const char* level : {"-0", "-9"}) {
        SCOPED_TRACE(level);
        // zip would update a NEW.ZIP that was there, and the read-only LOCKED.DAT of the first
        // round would stand in the way; rm -f removes it, as only the folder needs to be writable.
        support::Run("rm -f " + Quote(work_) + "/*");
        ASSERT_EQ(support::Run("cd " + Quote(src) + " && TZ=UTC zip -q -X " + level + " " + Quote(work_ + "/NEW.ZIP") +
                        " TEXT.TXT LOCKED.DAT EMPTY"),
                  0);
        std::string out;
        EXPECT_EQ(Run("NEW", out), 0) << out;
        EXPECT_EQ(out,
                  "PKUNZIP: archive C:\\WORK\\NEW.ZIP\n"
                  "  extracted TEXT.TXT\n  extracted LOCKED.DAT\n  extracted EMPTY\n");
        EXPECT_EQ(ReadFile(work_ + "/TEXT.TXT"), ziptest::ToBytes(text));
        EXPECT_EQ(ReadFile(work_ + "/LOCKED.DAT"), ziptest::ToBytes("keep me\n"));
        EXPECT_EQ(ReadFile(work_ + "/EMPTY"), Bytes());
        struct stat st;
        ASSERT_EQ(stat((work_ + "/TEXT.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 794293568);  // 1995-03-04 05:06:08 UTC
        EXPECT_TRUE(st.st_mode & S_IWUSR);
        ASSERT_EQ(stat((work_ + "/LOCKED.DAT").c_str(), &st), 0);
        EXPECT_FALSE(st.st_mode & S_IWUSR);
        EXPECT_EQ(Listing(work_), (std::set<std::string>{"NEW.ZIP", "TEXT.TXT", "LOCKED.DAT", "EMPTY"}));
    }
}

// Other packers' ways: 7-Zip's deflate64 and deflate, and Info-ZIP writing
// to a pipe (sizes and CRC in data descriptors after the data).
TEST_F(Pkunzip, ExtractsArchivesOfOtherPackers) {
    const std::string src = root_ + "/SRC";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    std::string text;
    // i * 7 % 1000 runs through every number below 1000 before it repeats, so 1000 rows make
    // 20,890 bytes and the file 417,800, several times deflate64's 64K window.
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7 % 1000) + " of the table\n";
    WriteFile(src + "/BIG.TXT", ziptest::ToBytes(text));
    WriteFile(src + "/SMALL.TXT", ziptest::ToBytes("small\n"));
    struct Case {
        const char* what;
        const char* command;  // run in SRC, writes $OUT
    } cases[] = {
        {"7-Zip deflate64", "7zz a -bd -tzip -mm=Deflate64 \"$OUT\" BIG.TXT SMALL.TXT"},
        {"7-Zip deflate", "7zz a -bd -tzip -mm=Deflate -mx=9 \"$OUT\" BIG.TXT SMALL.TXT"},
        {"zip into a pipe", "zip -q - BIG.TXT SMALL.TXT | cat > \"$OUT\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Run("rm -rf " + Quote(work_) + "/*");
        std::string log;
        // The packer's output is thrown away and its exit status echoed, so log holds "0" only
        // when the command reported success; rc belongs to the echo and says just that the shell
        // ran.
        int rc = support::Capture("cd " + Quote(src) + " && OUT=" + Quote(work_ + "/P.ZIP") + " && (" + c.command +
                                      ") >/dev/null 2>&1; echo $?",
                                  log);
        ASSERT_EQ(rc, 0);
        if (log != "0\n") GTEST_SKIP() << c.what << " not available here";
        std::string out;
        EXPECT_EQ(Run("P", out), 0) << out;
        EXPECT_EQ(ReadFile(work_ + "/BIG.TXT"), ziptest::ToBytes(text));
        EXPECT_EQ(ReadFile(work_ + "/SMALL.TXT"), ziptest::ToBytes("small\n"));
    }
}

TEST_F(Pkunzip, ArchiveNamesAndTargetDirectories) {
    // The second name is in lower case in the archive and is expected on disk as B.TXT.
    const Bytes archive = ziptest::MakeZip({ziptest::Stored("A.TXT", "alpha\r\n"), ziptest::Stored("b.txt", "beta\r\n")});
    struct Case {
        // The inner single quotes are for the shell: backslashes must reach pkunzip as they are,
        // and G*.ZIP must be matched by pkunzip, not expanded before. In the last row "out" finds
        // the folder OUT without regard to case.
        const char* args;
        const char* where;  // folder below WORK that receives the files, "" = WORK
    } cases[] = {
        {"GOOD", ""},
        {"good.zip", ""},
        {"'C:\\WORK\\GOOD'", ""},
        {"GOOD OUT", "OUT"},
        {"'C:\\WORK\\GOOD.ZIP' 'C:\\WORK\\OUT'", "OUT"},
        {"'..\\WORK\\G*.ZIP' out", "OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // OUT is made anew for every row, also for those that extract into WORK, since pkunzip
        // refuses a target directory that does not exist.
        support::Run("rm -rf " + Quote(work_) + "/* && mkdir " + Quote(work_ + "/OUT"));
        WriteFile(work_ + "/GOOD.ZIP", archive);
        std::string out;
        EXPECT_EQ(Run(c.args, out), 0) << out;
        std::string target = *c.where ? work_ + "/" + c.where : work_;
        EXPECT_EQ(ReadFile(target + "/A.TXT"), ziptest::ToBytes("alpha\r\n"));
        EXPECT_EQ(ReadFile(target + "/B.TXT"), ziptest::ToBytes("beta\r\n"));
        struct stat st;
        ASSERT_EQ(stat((target + "/B.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, kFixtureTime);
    }
}

TEST_F(Pkunzip, BadParametersAndMissingArchives) {
    // With a sound GOOD.ZIP in place, the rows that name it with code 10 fail on their parameters
    // alone, not for want of an archive.
    WriteFile(work_ + "/GOOD.ZIP", ziptest::MakeZip({ziptest::Stored("A.TXT", "a")}));
    const std::string usage =
        "Usage: pkunzip [-d] ARCHIVE[.ZIP] [DIRECTORY]\n       -d  restores the archive's folders below the directory\n";
    // There are two kinds of refusal: 10 for bad parameters and 9 when no archive matches. GOOD
    // NOWHERE prints the archive line before its error, so a missing target is reported only once
    // the archive has been found, unlike the usage errors.
    struct Case {
        const char* args;
        int code;
        std::string out;
    } cases[] = {
        {"", 10, usage},
        {"GOOD OUT EXTRA", 10, usage},
        {"-o GOOD", 10, usage},
        {"-d", 10, usage},
        {"-d -d GOOD", 10, usage},
        {"GOOD -d", 10, usage},
        {"GOOD NOWHERE", 10, "PKUNZIP: archive C:\\WORK\\GOOD.ZIP\nPKUNZIP: no directory NOWHERE; nothing extracted\n"},
        {"MISSING", 9, "PKUNZIP: no ZIP file found: MISSING\n"},
        {"'C:\\NODIR\\X.ZIP'", 9, "PKUNZIP: no ZIP file found: C:\\NODIR\\X.ZIP\n"},
        {"'*.ARJ'", 9, "PKUNZIP: no ZIP file found: *.ARJ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(Listing(work_), std::set<std::string>{"GOOD.ZIP"});
    }
}

namespace {

uint32_t Get32(const Bytes& b, size_t at) {
    // The casts come before the shifts: b[at + 3] << 24 as an int could reach the sign bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Holds only for archives without a comment, whose last 22 bytes are the end record; the
// directory's offset is 16 bytes into it.
size_t CentralStart(const Bytes& b) { return Get32(b, b.size() - 22 + 16); }

}  // namespace

// Whatever is wrong, the whole archive is refused with a message naming the
// member and the reason, and nothing is written. The bad member comes second,
// after one that would have extracted.
TEST_F(Pkunzip, RefusedAndDamagedArchivesWriteNothing) {
    const Entry good = ziptest::Stored("FIRST.TXT", "first\r\n");
    auto with = [&](const Entry& second) { return ziptest::MakeZip({good, second}); };
    // Its 3000 bytes make up most of the archive, so half the file ends within them and "cut
    // short" also loses the directory.
    Entry big = ziptest::Stored("SECOND.TXT", std::string(3000, 'x'));
    Entry encrypted = ziptest::Stored("SECOND.TXT", "secret");
    encrypted.flags = 1;
    Entry directory = ziptest::Stored("SUB", "");
    directory.external_attr = 0x10;
    Entry shared = ziptest::Stored("OTHER.TXT", "first\r\n");
    // same_data_as is an index from 0, while pkunzip's message counts entries from 1: hence "entry
    // 2" and "entry 1".
    shared.same_data_as = 0;
    Entry lying = ziptest::Stored("SECOND.TXT", "");
    lying.data = ziptest::ToBytes(std::string(5000, 'y'));
    lying.method = 8;
    lying.payload = ziptest::ZlibDeflate(lying.data, 9);
    // 5000 bytes are packed but 4999 declared; a decoder that merely stopped at the declared size
    // would not notice the last one.
    lying.declared = 4999;
    // message is the part between "PKUNZIP: " and "; nothing extracted"; a member's name in it is
    // spelled as in the archive, before any change of case.
    struct Case {
        const char* what;
        Bytes archive;
        int code;
        std::string message;
    } cases[] = {
        {"parent directory", with(ziptest::Stored("../EVIL.TXT", "x")), 3, "../EVIL.TXT: has a '..' part"},
        {"directory part", with(ziptest::Stored("SUB\\EVIL.TXT", "x")), 3, "SUB\\EVIL.TXT: has a directory part"},
        {"unix directory part", with(ziptest::Stored("sub/evil.txt", "x")), 3, "sub/evil.txt: has a directory part"},
        {"directory entry", with(ziptest::Stored("SUB/", "")), 3, "SUB/: has a directory part"},
        {"drive", with(ziptest::Stored("C:EVIL.TXT", "x")), 3, "C:EVIL.TXT: has a drive"},
        {"long name", with(ziptest::Stored("LONGFILENAME.TXT", "x")), 3, "LONGFILENAME.TXT: is not a valid DOS 8.3 name"},
        {"blank in name", with(ziptest::Stored("A B.TXT", "x")), 3, "A B.TXT: is not a valid DOS 8.3 name"},
        {"collision", with(ziptest::Stored("first.txt", "x")), 3, "first.txt: collides with FIRST.TXT"},
        {"encrypted", with(encrypted), 3, "SECOND.TXT: the member is encrypted"},
        {"device name", with(ziptest::Stored("CON", "x")), 3, "CON: is a DOS device name"},
        {"device name with extension", with(ziptest::Stored("lpt1.doc", "x")), 3, "lpt1.doc: is a DOS device name"},
        {"directory attribute", with(directory), 3, "SUB: is a directory"},
        {"entries sharing data", with(shared), 3, "entry 2 (OTHER.TXT) shares its data with entry 1 (FIRST.TXT)"},
        {"more data than declared", with(lying), 3,
         "SECOND.TXT: the data does not decode to its recorded size (method 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Run("rm -rf " + Quote(work_) + "/*");
        WriteFile(work_ + "/BAD.ZIP", c.archive);
        std::string out;
        EXPECT_EQ(Run("BAD", out), c.code) << out;
        EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\BAD.ZIP\nPKUNZIP: " + c.message + "; nothing extracted\n");
        EXPECT_EQ(Listing(work_), std::set<std::string>{"BAD.ZIP"});
    }

    // Damage to the bytes: the code tells the kind, the message its place.
    const Bytes sound = with(big);
    // CentralStart + 46 + 9 steps over the first directory entry with its name FIRST.TXT; 16 then
    // leads to the second's CRC, and 20 + 3 to the top byte of its compressed size, where 0x10
    // makes it some 268 million. Byte 19 of the end record is the top byte of the directory
    // offset.
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> damage;
        int code;
        const char* start;  // the message begins with this
    } damages[] = {
        {"CRC", [](Bytes& b) { b[CentralStart(b) + 46 + 9 + 16] ^= 1; }, 1, "SECOND.TXT: CRC error"},
        {"cut short", [](Bytes& b) { b.resize(b.size() / 2); }, 51, "the archive ends"},
        {"size past the end", [](Bytes& b) { b[CentralStart(b) + 46 + 9 + 20 + 3] = 0x10; }, 51, "entry 2 (SECOND.TXT)"},
        {"directory outside the file", [](Bytes& b) { b[b.size() - 22 + 19] = 0x40; }, 3, "the central directory"},
        {"not a ZIP file", [](Bytes& b) { b = ziptest::ToBytes("PKUNZIP, but this is plain text.\r\n"); }, 3, "no ZIP"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        support::Run("rm -rf " + Quote(work_) + "/*");
        Bytes b = sound;
        d.damage(b);
        WriteFile(work_ + "/BAD.ZIP", b);
        std::string out;
        EXPECT_EQ(Run("BAD", out), d.code) << out;
        const std::string head = "PKUNZIP: archive C:\\WORK\\BAD.ZIP\nPKUNZIP: ";
        // Only the start of each message is fixed; compare looks at that many characters of out,
        // and the next line checks the ending.
        EXPECT_EQ(out.compare(0, head.size() + strlen(d.start), head + d.start), 0) << out;
        EXPECT_NE(out.find("; nothing extracted\n"), std::string::npos) << out;
        EXPECT_EQ(Listing(work_), std::set<std::string>{"BAD.ZIP"});
    }
}

namespace {

// An archive whose central directory is encrypted, as strong encryption
// writes it: a masked local header, the directory as opaque bytes, a zip64
// end record (version 2 when it describes the encryption) and an end record
// that sends the reader there.
Bytes EncryptedDirectory(bool describedInZip64) {
    using support::Put16;
    using support::Put32;
    using support::PutLe;
    // The pieces follow one another without gaps, and the offsets are taken from b.size() as it
    // grows: the local header, name and data end at 30 + 1 + 16 = 47, the directory at 111, where
    // the zip64 record begins.
    Bytes b;
    Put32(b, 0x04034b50);
    Put16(b, 62);
    Put16(b, 0x2041);  // encrypted, strong encryption, masked header values
    Put16(b, 8);
    Put16(b, 0), Put16(b, 0);
    // CRC and full size are masked to 0; the packed size 16 is real and must match the 16 bytes
    // added below.
    Put32(b, 0), Put32(b, 16), Put32(b, 0);
    Put16(b, 1), Put16(b, 0);
    b.push_back('1');
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(i * 37 + 11));
    const uint64_t cd_offset = b.size();
    for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i * 91 + 3));  // the directory, encrypted
    const uint64_t z64 = b.size();
    Put32(b, 0x06064b50);
    // The record's size leaves out its signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44
    // bytes follow, and the encryption part adds 2 + 8 + 8 + 5 * 2 = 28 to make 72.
    PutLe(b, describedInZip64 ? 72 : 44, 8);
    Put16(b, describedInZip64 ? 62 : 45), Put16(b, describedInZip64 ? 62 : 45);
    Put32(b, 0), Put32(b, 0);
    PutLe(b, 1, 8), PutLe(b, 1, 8), PutLe(b, 64, 8), PutLe(b, cd_offset, 8);
    if (describedInZip64) {
        Put16(b, 8), PutLe(b, 64, 8), PutLe(b, 80, 8);  // how the directory was packed
        Put16(b, 0x6610), Put16(b, 256), Put16(b, 1), Put16(b, 0x8004), Put16(b, 0);
    }
    Put32(b, 0x07064b50);
    // The locator gives the zip64 record's position, z64. The counts, size and offset in the end
    // record after it are all ones, which is what makes a reader look here.
    Put32(b, 0), PutLe(b, z64, 8), Put32(b, 1);
    Put32(b, 0x06054b50);
    Put16(b, 0), Put16(b, 0), Put16(b, 0xFFFF), Put16(b, 0xFFFF);
    Put32(b, 0xFFFFFFFF), Put32(b, 0xFFFFFFFF);
    Put16(b, 0);
    return b;
}

}  // namespace

// -d: a tree that Info-ZIP's zip -r made, restored into the current folder and
// into one named, beside folders and files already there.
TEST_F(Pkunzip, WithFoldersRestoresTheTree) {
    const std::string src = root_ + "/SRC";
    // zip -r writes entries for the folders too, among them the empty game/saves. touch dates game
    // and game/saves but not game/data or docs, so only the first two can be checked against a
    // known time.
    ASSERT_EQ(support::Run("mkdir -p " + Quote(src) + "/game/data/levels " + Quote(src) + "/game/saves " + Quote(src) +
                    "/docs && cd " + Quote(src) + " && echo main > game/game.exe && echo one > game/data/levels/l1.dat" +
                    " && echo read > docs/read.me && echo top > read.me && TZ=UTC touch -d '1995-03-04 05:06:08'" +
                    " game/game.exe game/data/levels/l1.dat docs/read.me read.me game/saves game && TZ=UTC zip -q -X -r " +
                    Quote(root_ + "/TREE.ZIP") + " game docs read.me"),
              0);
    ASSERT_EQ(mkdir((work_ + "/game").c_str(), 0755), 0);  // there already, under a host name in lower case
    WriteFile(work_ + "/game/MINE.TXT", ziptest::ToBytes("the user's"));
    std::string out;
    // The archive lies in the root, above WORK, so that the tree compared below holds nothing but
    // what was there and what was restored.
    ASSERT_EQ(Run("-d 'C:\\TREE.ZIP'", out), 0) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\TREE.ZIP\n"
                   "  extracted GAME\\GAME.EXE\n"
                   "  extracted GAME\\DATA\\LEVELS\\L1.DAT\n"
                   "  extracted DOCS\\READ.ME\n"
                   "  extracted READ.ME\n");
    // The folder found as "game" keeps its host name and is used for GAME, so no second folder
    // appears; parts that are created get their DOS names in capitals.
    EXPECT_EQ(Tree(work_), (std::set<std::string>{"DOCS/", "DOCS/READ.ME", "READ.ME", "game/", "game/DATA/",
                                                  "game/DATA/LEVELS/", "game/DATA/LEVELS/L1.DAT", "game/GAME.EXE",
                                                  "game/MINE.TXT", "game/SAVES/"}));
    EXPECT_EQ(ReadFile(work_ + "/game/DATA/LEVELS/L1.DAT"), ziptest::ToBytes("one\n"));
    struct stat st;
    ASSERT_EQ(stat((work_ + "/game/GAME.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 794293568);  // 1995-03-04 05:06:08 UTC

    ASSERT_EQ(mkdir((root_ + "/OUT").c_str(), 0755), 0);
    ASSERT_EQ(Run("-D 'C:\\TREE.ZIP' 'C:\\OUT'", out), 0) << out;
    EXPECT_EQ(Tree(root_ + "/OUT").count("GAME/SAVES/"), 1u);
    // A folder made for a folder entry takes its date; one that was there keeps its own.
    ASSERT_EQ(stat((root_ + "/OUT/GAME/SAVES").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 794293568);
    ASSERT_EQ(stat((root_ + "/OUT/GAME").c_str(), &st), 0);
    // Putting files into a folder changes its time, so GAME can show the entry's date only if that
    // is set after its contents are in place.
    EXPECT_EQ(st.st_mtime, 794293568);
    ASSERT_EQ(stat((work_ + "/game").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 794293568);
    EXPECT_EQ(ReadFile(root_ + "/OUT/DOCS/READ.ME"), ziptest::ToBytes("read\n"));

    // Without -d the same archive is refused whole, as ever.
    ASSERT_EQ(mkdir((root_ + "/FLAT").c_str(), 0755), 0);
    EXPECT_EQ(Run("'C:\\TREE.ZIP' 'C:\\FLAT'", out), 3) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\TREE.ZIP\nPKUNZIP: game/: is a directory; nothing extracted\n");
    EXPECT_TRUE(Listing(root_ + "/FLAT").empty());
}

// -d refuses a whole archive for one path that cannot be a DOS path, or one
// that the target cannot take, before anything is written.
TEST_F(Pkunzip, WithFoldersRefusesEveryUnsafePathWritingNothing) {
    const Entry good = ziptest::Stored("GOOD/FIRST.TXT", "first\r\n");
    Entry folderWithData = ziptest::Stored("DATA/", "x");
    // Names are compared as DOS would take them: good\first.txt and GOOD/FIRST.TXT are one path,
    // and a file GOOD leaves no place for the folder GOOD. The last row passes those checks and
    // fails only against the target, where USER.TXT is a file, hence code 1 instead of 3.
    struct Case {
        const char* what;
        std::vector<Entry> rest;
        int code;
        std::string message;
    } cases[] = {
        {"parent directory", {ziptest::Stored("GOOD/../../EVIL.TXT", "x")}, 3, "GOOD/../../EVIL.TXT: has a '..' part"},
        {"absolute path", {ziptest::Stored("/ETC/EVIL", "x")}, 3, "/ETC/EVIL: has an absolute path"},
        {"drive", {ziptest::Stored("C:\\EVIL.TXT", "x")}, 3, "C:\\EVIL.TXT: has a drive"},
        {"long folder name", {ziptest::Stored("LONGFOLDER/A.TXT", "x")}, 3,
         "LONGFOLDER/A.TXT: its part LONGFOLDER is not a valid DOS 8.3 name"},
        {"device folder", {ziptest::Stored("AUX/A.TXT", "x")}, 3, "AUX/A.TXT: its part AUX is a DOS device name"},
        {"device file in a folder", {ziptest::Stored("GOOD/PRN.TXT", "x")}, 3,
         "GOOD/PRN.TXT: its part PRN.TXT is a DOS device name"},
        {"file over a folder", {ziptest::Stored("GOOD", "x")}, 3, "GOOD/FIRST.TXT: lands inside the file GOOD"},
        {"two files of one path", {ziptest::Stored("good\\first.txt", "x")}, 3,
         "good\\first.txt: collides with GOOD/FIRST.TXT"},
        {"folder entry with data", {folderWithData}, 3, "DATA/: is a folder that holds data"},
        {"a file of the target in a folder's place", {ziptest::Stored("USER.TXT/A.TXT", "x")}, 1,
         "cannot create the folder USER.TXT"},
    };
    // Stays through all rows without being written again, so each row also shows that the user's
    // file is still there.
    WriteFile(work_ + "/USER.TXT", ziptest::ToBytes("the user's"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries{good};
        entries.insert(entries.end(), c.rest.begin(), c.rest.end());
        WriteFile(root_ + "/BAD.ZIP", ziptest::MakeZip(entries));
        std::string out;
        EXPECT_EQ(Run("-d 'C:\\BAD.ZIP'", out), c.code) << out;
        EXPECT_EQ(out, "PKUNZIP: archive C:\\BAD.ZIP\nPKUNZIP: " + c.message + "; nothing extracted\n");
        EXPECT_EQ(Tree(work_), std::set<std::string>{"USER.TXT"});
    }
    // A failure after the folders are settled takes them away again.
    Entry crc = ziptest::Stored("NEW/DEEP/B.TXT", "data");
    Bytes broken = ziptest::MakeZip({good, crc});
    // The last directory entry is 46 + 14 bytes long (NEW/DEEP/B.TXT has 14) and ends where the
    // 22-byte end record starts. Flipping bit 0 of the CRC's lowest byte turns 63 into 62, the
    // difference shown in the message.
    broken[broken.size() - 22 - (46 + 14) + 16] ^= 1;  // B.TXT's CRC in the central directory
    WriteFile(root_ + "/BAD.ZIP", broken);
    std::string out;
    EXPECT_EQ(Run("-d 'C:\\BAD.ZIP'", out), 1) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\BAD.ZIP\nPKUNZIP: NEW/DEEP/B.TXT: CRC error (recorded adf3f362, found adf3f363); nothing extracted\n");
    EXPECT_EQ(Tree(work_), std::set<std::string>{"USER.TXT"});
}

TEST_F(Pkunzip, EncryptedCentralDirectoryIsNamed) {
    // With true the zip64 record itself tells of the encryption; with false it is an ordinary one,
    // and the signs are in the local header's flags and the unreadable directory. The message must
    // be the same.
    for (bool described : {true, false}) {
        SCOPED_TRACE(described);
        WriteFile(work_ + "/SECRET.ZIP", EncryptedDirectory(described));
        std::string out;
        EXPECT_EQ(Run("SECRET", out), 3) << out;
        EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\SECRET.ZIP\n"
                       "PKUNZIP: the central directory is encrypted; nothing extracted\n");
        EXPECT_EQ(Listing(work_), std::set<std::string>{"SECRET.ZIP"});
    }
}

// What the members declare must fit the target's free space before anything
// is written; a small archive may declare far more than it holds.
TEST_F(Pkunzip, DeclaredSizesBeyondTheFreeSpaceAreRefusedFirst) {
    Entry huge = ziptest::Stored("HUGE.DAT", "");
    huge.data = ziptest::ToBytes(std::string(100000, 'h'));
    huge.method = 8;
    huge.payload = ziptest::ZlibDeflate(huge.data, 9);
    // 2^50 bytes, far above the 100,000 really packed; uint64_t is needed because shifting a
    // 32-bit value by 50 is undefined.
    huge.declared = uint64_t(1) << 50;
    WriteFile(work_ + "/HUGE.ZIP", ziptest::MakeZip({ziptest::Stored("A.TXT", "a"), huge}));
    std::string out;
    EXPECT_EQ(Run("HUGE", out), 50) << out;
    const std::string head = "PKUNZIP: archive C:\\WORK\\HUGE.ZIP\nPKUNZIP: disk full: the members need ";
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
    EXPECT_NE(out.find(" are free; nothing extracted\n"), std::string::npos) << out;
    EXPECT_EQ(Listing(work_), std::set<std::string>{"HUGE.ZIP"});
}

// Every temporary is closed once its member is written: many more members
// than the open-file limit allows at once.
TEST_F(Pkunzip, ManyMembersUnderASmallOpenFileLimit) {
    std::vector<Entry> entries;
    for (int i = 0; i < 300; ++i) entries.push_back(ziptest::Stored("F" + std::to_string(i) + ".TXT", std::to_string(i)));
    WriteFile(work_ + "/MANY.ZIP", ziptest::MakeZip(entries));
    std::string out;
    // ulimit applies to the shell and what it starts, so 64 descriptors must serve for 300
    // members.
    EXPECT_EQ(Run("MANY", out, "ulimit -n 64 && "), 0) << out.substr(0, 200);
    EXPECT_EQ(Listing(work_).size(), 301u);
    EXPECT_EQ(ReadFile(work_ + "/F299.TXT"), ziptest::ToBytes("299"));
}

// A folder that runs out of room for new files (its file system's inodes)
// while the members are written is a full disk: code 50, and nothing stays.
TEST_F(Pkunzip, NoRoomForAnotherFileIsAFullDisk) {
    const std::string full = root_ + "/FULL";
    support::Run("mkdir " + Quote(full));
    // 40 inodes cannot hold 100 files, while 4 MB is plenty for a byte in each: inodes run out,
    // not space. Mounting needs privileges, so where it fails the test is skipped.
    if (support::Run("mount -t tmpfs -o size=4m,nr_inodes=40 tmpfs " + Quote(full) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Declared once the mount has succeeded; its destructor unmounts on every return from the
    // test, and before the fixture's dir_ goes, as a local dies before the members of the test
    // object.
    struct Unmount {
        std::string dir;
        ~Unmount() { support::Run("umount " + Quote(dir)); }
    } unmount{full};
    // Written after mounting, or the mount would hide it.
    WriteFile(full + "/KEEP.TXT", ziptest::ToBytes("the user's"));
    std::vector<Entry> entries;
    for (int i = 0; i < 100; ++i) entries.push_back(ziptest::Stored("F" + std::to_string(i) + ".TXT", "x"));
    WriteFile(work_ + "/MANY.ZIP", ziptest::MakeZip(entries));
    std::string out;
    EXPECT_EQ(Run("MANY 'C:\\FULL'", out), 50) << out;
    EXPECT_NE(out.find("disk full; nothing extracted"), std::string::npos) << out;
    EXPECT_EQ(Listing(full), std::set<std::string>{"KEEP.TXT"});
}

// A file that cannot be replaced, found only when the members are put in
// place: the files already replaced get their old bytes back.
TEST_F(Pkunzip, ALateFailureGivesEveryFileBackAsItWas) {
    // Three fates in one archive: A.TXT is there and can be replaced, B.TXT is new and C.TXT
    // cannot be replaced. After the failure A must have its old bytes and B must be gone.
    WriteFile(work_ + "/NEW.ZIP", ziptest::MakeZip({ziptest::Stored("A.TXT", "new a"), ziptest::Stored("B.TXT", "new b"),
                                                   ziptest::Stored("C.TXT", "new c")}));
    WriteFile(work_ + "/A.TXT", ziptest::ToBytes("the user's a"));
    WriteFile(work_ + "/C.TXT", ziptest::ToBytes("the user's c"));
    // An immutable file cannot be renamed over or removed, even by root; a read-only mode would be
    // noticed earlier, as ReadOnlyFileInTheWayReplacesNothing shows.
    if (support::Run("chattr +i " + Quote(work_ + "/C.TXT") + " 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    std::string out;
    int code = Run("NEW", out);
    // The flag is taken off before any check, so that the temporary folder can be deleted whatever
    // the outcome.
    support::Run("chattr -i " + Quote(work_ + "/C.TXT"));
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\NEW.ZIP\nPKUNZIP: cannot replace a file in .; nothing extracted\n");
    EXPECT_EQ(ReadFile(work_ + "/A.TXT"), ziptest::ToBytes("the user's a"));
    EXPECT_EQ(ReadFile(work_ + "/C.TXT"), ziptest::ToBytes("the user's c"));
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"NEW.ZIP", "A.TXT", "C.TXT"}));
}

// Stopped from outside while it writes, pkunzip leaves the folder as it was:
// no hidden temporaries, the user's file untouched.
TEST_F(Pkunzip, TermAndHangUpLeaveNoDebris) {
    Entry big = ziptest::Stored("BIG.DAT", "");
    // 96 MiB of zeros deflate to a small file but take time to write out, which gives the signal
    // something to interrupt.
    big.data.assign(size_t(96) << 20, 0);
    big.method = 8;
    big.payload = ziptest::ZlibDeflate(big.data, 9);
    Bytes archive = ziptest::MakeZip({ziptest::Stored("A.TXT", "new a"), big});
    big.data.clear();
    WriteFile(work_ + "/BIG.ZIP", archive);
    WriteFile(work_ + "/A.TXT", ziptest::ToBytes("the user's a"));
    for (const char* sig : {"TERM", "HUP"}) {
        SCOPED_TRACE(sig);
        // The background group sleeps 0.05 seconds and then signals $$, which in a subshell still
        // means the main shell. exec env takes the TZ= and DOS_DRIVES= words that Run adds as
        // settings for pkunzip; exec alone would take the first for a program name.
        std::string out;
        // The shell becomes pkunzip (exec), so $$ is pkunzip's process.
        int code = Run("BIG", out, std::string("{ (sleep 0.05; kill -") + sig + " $$) & } && exec env ");
        // A fast machine may win the race; that proves nothing either way, hence a skip and not a
        // failure.
        if (code == 0) GTEST_SKIP() << "pkunzip finished before the signal";
        EXPECT_EQ(code, -1) << out;  // ended by the signal
        EXPECT_EQ(Listing(work_), (std::set<std::string>{"BIG.ZIP", "A.TXT"}));
        EXPECT_EQ(ReadFile(work_ + "/A.TXT"), ziptest::ToBytes("the user's a"));
    }
}

TEST_F(Pkunzip, ReadOnlyFileInTheWayReplacesNothing) {
    WriteFile(work_ + "/NEW.ZIP", ziptest::MakeZip({ziptest::Stored("A.TXT", "new a"), ziptest::Stored("B.TXT", "new b")}));
    WriteFile(work_ + "/A.TXT", ziptest::ToBytes("old a"));
    WriteFile(work_ + "/B.TXT", ziptest::ToBytes("old b"));
    // A.TXT comes first and is writable, yet must keep its old bytes: one file that cannot be
    // replaced has to hold back the whole archive.
    ASSERT_EQ(chmod((work_ + "/B.TXT").c_str(), 0444), 0);
    std::string out;
    EXPECT_EQ(Run("NEW", out), 1) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\NEW.ZIP\nPKUNZIP: cannot create B.TXT; nothing extracted\n");
    EXPECT_EQ(ReadFile(work_ + "/A.TXT"), ziptest::ToBytes("old a"));
    EXPECT_EQ(ReadFile(work_ + "/B.TXT"), ziptest::ToBytes("old b"));
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"NEW.ZIP", "A.TXT", "B.TXT"}));
}

// Names are code page 437 bytes, or UTF-8 where flag bit 11 says so; the
// host file is named in UTF-8 either way.
TEST_F(Pkunzip, NamesInCodePage437AndUtf8) {
    Entry cp437 = ziptest::Stored("\x8ERGER.TXT", "cp437");  // 0x8E is A with diaeresis
    // The literal is in two pieces because B and E are hex digits: \xBCBER would be read as one
    // longer escape.
    Entry utf8 = ziptest::Stored("\xC3\xBC" "BER.TXT", "utf8");  // u with diaeresis
    utf8.flags = 0x0800;
    WriteFile(work_ + "/NAMES.ZIP", ziptest::MakeZip({cp437, utf8}));
    std::string out;
    EXPECT_EQ(Run("NAMES", out), 0) << out;
    // Capital A with diaeresis is 8E in code page 437 and C3 84 in UTF-8; the small u with
    // diaeresis is shown and stored as it came, not made a capital.
    EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\NAMES.ZIP\n  extracted \xC3\x84RGER.TXT\n  extracted \xC3\xBC" "BER.TXT\n");
    EXPECT_EQ(ReadFile(work_ + "/\xC3\x84RGER.TXT"), ziptest::ToBytes("cp437"));
    EXPECT_EQ(ReadFile(work_ + "/\xC3\xBC" "BER.TXT"), ziptest::ToBytes("utf8"));

    Entry foreign = ziptest::Stored("\xE4\xB8\xAD.TXT", "no DOS form");  // a CJK character
    foreign.flags = 0x0800;
    support::Run("rm -rf " + Quote(work_) + "/*");
    // The first member would extract, as it did above, but the second has no form in code page 437
    // and is shown as "?"; so neither is written.
    WriteFile(work_ + "/NAMES.ZIP", ziptest::MakeZip({cp437, foreign}));
    EXPECT_EQ(Run("NAMES", out), 3) << out;
    EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\NAMES.ZIP\nPKUNZIP: ?.TXT: has no DOS form; nothing extracted\n");
    EXPECT_EQ(Listing(work_), std::set<std::string>{"NAMES.ZIP"});
}

// An empty archive, or one holding only a volume label, has nothing to write.
TEST_F(Pkunzip, EmptyArchiveExtractsNothing) {
    Entry label;
    label.name = "MYDISK";
    // Attribute 0x08 marks a volume label: the archive then has an entry but no file, and must end
    // like one with no entries, with code 0 and a message.
    label.external_attr = 0x08;
    for (const Bytes& archive : {ziptest::MakeZip({}), ziptest::MakeZip({label})}) {
        WriteFile(work_ + "/EMPTY.ZIP", archive);
        std::string out;
        EXPECT_EQ(Run("EMPTY", out), 0);
        EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\EMPTY.ZIP\nPKUNZIP: no files to extract\n");
        EXPECT_EQ(Listing(work_), std::set<std::string>{"EMPTY.ZIP"});
    }
}

namespace {

// A name the extractor must accept: one part, 1-8 characters, optionally a
// dot and 1-3 more, none of the characters DOS forbids.
bool FitsFlat(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    size_t dot = name.find('.');
    // Cut at the first dot; without one substr takes the whole name and ext is empty. For A.B.C
    // ext is "B.C", short enough but refused for its dot.
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    // unsigned char keeps code page 437 letters above 0x7F from turning negative and failing the
    // comparison with the blank.
    for (unsigned char c : name)
        if (c <= ' ' || std::string("\"*+,/:;<=>?[\\]|").find(char(c)) != std::string::npos) return false;
    return true;
}

}  // namespace

// Every vector whose names all fit flat extracts to the independent checksums;
// the others are refused and leave nothing behind.
TEST_F(Pkunzip, SharedVectors) {
    const std::string root = TESTDATA_DIR;
    auto checksums = ziptest::LoadChecksums(root + "/expected/CHECKSUMS.txt");
    auto vectors = ziptest::ZipVectors(root + "/zip");
    if (vectors.empty() || checksums.empty()) GTEST_SKIP() << "ZIP test vectors absent";
    int extracted = 0, refused = 0;
    for (const std::string& name : vectors) {
        SCOPED_TRACE(name);
        support::Run("rm -rf " + Quote(work_) + "/*");
        Bytes archive;
        ASSERT_TRUE(support::ReadFile(root + "/zip/" + name, archive));
        WriteFile(work_ + "/V.ZIP", archive);
        zip::Archive listing;
        ASSERT_TRUE(zip::ReadArchive(archive.data(), archive.size(), listing).ok());
        std::vector<std::string> names;
        for (const auto& m : listing.members) names.emplace_back(m.name.begin(), m.name.end());
        bool flat = !names.empty();
        for (const auto& n : names) flat = flat && FitsFlat(n);
        std::string out;
        int code = Run("V", out);
        if (!flat) {
            EXPECT_EQ(code, 3) << out;
            EXPECT_NE(out.find("; nothing extracted"), std::string::npos) << out;
            EXPECT_EQ(Listing(work_), std::set<std::string>{"V.ZIP"});
            ++refused;
            continue;
        }
        ASSERT_EQ(code, 0) << out;
        const auto& want = checksums["zip/" + name];
        // Checksums and members are paired by position, so the counts must agree before the loop
        // uses one index for both.
        ASSERT_EQ(want.size(), names.size());
        for (size_t i = 0; i < want.size(); ++i) {
            std::string upper = names[i];
            for (char& ch : upper) ch = char(toupper((unsigned char)ch));
            // pkunzip names host files in capitals and UTF-8, so the archive's bytes are turned
            // the same way before the file is looked up.
            Bytes got = ReadFile(work_ + "/" + dos::Cp437ToUtf8(upper));
            EXPECT_EQ(got.size(), want[i].size) << upper;
            EXPECT_EQ(ziptest::Md5Hex(got), want[i].md5) << upper;
        }
        EXPECT_EQ(Listing(work_).size(), want.size() + 1);
        ++extracted;
    }
    // Both branches must have run at least once, or the vectors would prove only half of the rule.
    EXPECT_GT(extracted, 0);
    EXPECT_GT(refused, 0);
}

// Which archive a file holds decides what is extracted: the end record that
// fits exactly; with two that fit, nothing; with none, the nearest
// consistent one, with a warning.
TEST_F(Pkunzip, EndRecordsThatMislead) {
    const Bytes inner = ziptest::MakeZip({ziptest::Stored("INNER.TXT", "data")});
    Bytes fixture;
    ASSERT_TRUE(support::ReadFile(std::string(FIXTURE_DIR) + "/zip/zip-in-archive-comment.zip", fixture));
    Bytes unix_ff;
    ASSERT_TRUE(support::ReadFile(std::string(FIXTURE_DIR) + "/zip/testfile-ef.zip", unix_ff));
    // Code 0 does not mean a perfect file: with a cut end record the inner archive is extracted
    // after a warning, while two exact records stop everything with code 3. The files left are in
    // capitals although the first fixture's member is called test.
    struct Case {
        const char* what;
        Bytes archive;
        int code;
        std::string said;  // after the "archive" line
        std::set<std::string> left;
    } cases[] = {
        {"an archive in the comment", fixture, 0, "  extracted TEST\n", {"TEST"}},
        {"two exact end records", ziptest::WithSecondDirectory({ziptest::Stored("A.TXT", "alpha"), ziptest::Stored("B.TXT", "beta")}),
         3, "PKUNZIP: more than one end record fits the file: it reads as more than one archive; nothing extracted\n",
         {}},
        {"a cut end record", ziptest::WithArchiveInComment({ziptest::Stored("A.TXT", "alpha")}, inner, 9), 0,
         "PKUNZIP: warning: more than one end record fits it, none exactly\n  extracted INNER.TXT\n",
         {"INNER.TXT"}},
        {"a Unix member whose low attribute byte is all ones", unix_ff, 0, "  extracted TESTFILE.TXT\n",
         {"TESTFILE.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Run("rm -rf " + Quote(work_) + "/*");
        WriteFile(work_ + "/IN.ZIP", c.archive);
        std::string out;
        EXPECT_EQ(Run("IN", out), c.code) << out;
        EXPECT_EQ(out, "PKUNZIP: archive C:\\WORK\\IN.ZIP\n" + c.said);
        std::set<std::string> left = c.left;
        left.insert("IN.ZIP");
        EXPECT_EQ(Listing(work_), left);
    }
}
