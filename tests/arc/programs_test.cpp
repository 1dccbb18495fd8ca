// The four extractors run as a user runs them: in a fresh folder mapped as
// drive C, on archives built here, checking exit code, screen text and the
// files left behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "support/bytes.h"
#include "support/shell.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"
#include "tests/arc/arc_fixture.h"

namespace {

using arctest::Archive;
using arctest::BitWriter;
using arctest::Bytes;
using arctest::FakeMember;
using arctest::ToBytes;
using arctest::Stored;
using support::Listing;
using support::TempDir;

// 1 June 1991 12:00:00, the fixtures' stamp, with TZ pinned to UTC.
constexpr time_t kFixtureTime = 675777600;

// Drive C is the temporary folder; programs run in C:\WORK.
class Programs : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body. That matters because several tests
    // clear the folder with an rm -rf on a path built from work_, which must be set by then.
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        work_ = root_ / "WORK";
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    }

    // The name is taken as the host spells it, so names that differ only in case can become two
    // files.
    void Put(const std::string& name, const Bytes& data) { support::WriteFile(work_ + "/" + name, data); }

    // Runs one program through the shell and returns its exit code; out receives stdout and stderr
    // together. args goes in unquoted, so a caller must put its own single quotes around
    // backslashes and wildcards that the program itself is to see.
    int Run(const std::string& program, const std::string& args, std::string& out) {
        std::string cmd = "cd '" + work_ + "' && " + work_prefix_ + "TZ=UTC DOS_DRIVES='C=" + root_.path() + "' '" +
                          std::string(ARC_BIN_DIR) + "/" + program + "' " + args + " 2>&1";
        return support::Capture(cmd, out);
    }

    TempDir root_;
    std::string work_;
    std::string work_prefix_;  // shell words run before the program
};

Bytes GoodArchive() { return Archive({Stored("A.TXT", "alpha\r\n"), Stored("B.TXT", "beta\r\n")}); }

// "ABAB" crushed (method 10): literal-bit codes, the width growing to 2.
FakeMember Crushed(const std::string& name) {
    BitWriter w;
    w.Put(0, 1), w.Put('A', 8);
    w.Put(0, 1), w.Put('B', 8);
    w.Put(1, 1), w.Put(1, 1);
    w.Put(1, 1), w.Put(0, 2);
    FakeMember m;
    m.name = name;
    m.method = 10;
    m.packed = w.bytes();
    m.original = ToBytes("ABAB");
    return m;
}

// The name is given without its extension, and the whole screen text is compared, so an extra
// message on either output stream fails the test.
TEST_F(Programs, ArceExtractsIntoTheCurrentDirectoryWithDates) {
    Put("GOOD.ARC", GoodArchive());
    std::string out;
    EXPECT_EQ(Run("arce", "GOOD", out), 0);
    EXPECT_EQ(out, "ARCE: archive C:\\WORK\\GOOD.ARC\n  extracted A.TXT\n  extracted B.TXT\n");
    EXPECT_EQ(support::ReadFile(work_ + "/A.TXT"), ToBytes("alpha\r\n"));
    EXPECT_EQ(support::ReadFile(work_ + "/B.TXT"), ToBytes("beta\r\n"));
    struct stat st;
    ASSERT_EQ(stat((work_ + "/B.TXT").c_str(), &st), 0);
    // The stamp is in DOS form: 0x16C1 holds year 11 after 1980, month 6 and day 1, and 0x6000
    // holds hour 12. It names no time zone, which is why Run pins TZ.
    EXPECT_EQ(st.st_mtime, kFixtureTime);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    // The exact listing also catches a temporary file left behind.
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"GOOD.ARC", "A.TXT", "B.TXT"}));
}

TEST_F(Programs, EachProgramWithItsArguments) {
    // The rows vary how the archive is named (with or without extension, with a full DOS path) and
    // the letter case of the folder and of pak's command: "out" must land in the host folder OUT.
    struct Case {
        const char* program;
        const char* args;
        const char* where;  // folder below WORK that receives the files, "" = WORK
    } cases[] = {
        {"pkunpak", "GOOD.ARC OUT", "OUT"},
        {"pkunarc", "'C:\\WORK\\GOOD' out", "OUT"},
        {"pkunarc", "GOOD.ARC", ""},
        {"pak", "x GOOD OUT", "OUT"},
        {"pak", "X 'C:\\WORK\\GOOD.ARC'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        // The star stands outside the quotes so that the shell expands it. OUT is made anew for
        // each row, as the programs refuse a folder that does not exist.
        support::Run("rm -rf '" + work_ + "'/* && mkdir '" + work_ + "/OUT'");
        Put("GOOD.ARC", GoodArchive());
        std::string out;
        EXPECT_EQ(Run(c.program, c.args, out), 0) << out;
        std::string target = *c.where ? work_ + "/" + c.where : work_;
        EXPECT_EQ(support::ReadFile(target + "/A.TXT"), ToBytes("alpha\r\n"));
        EXPECT_EQ(support::ReadFile(target + "/B.TXT"), ToBytes("beta\r\n"));
    }
}

// The bare name P must lead to P.PAK, the only file there. Method 10, which pkunpak refuses in the
// table below, must expand here next to a stored member.
TEST_F(Programs, PakReadsPakMethodsAndFindsThePakExtension) {
    Put("P.PAK", Archive({Crushed("C.TXT"), Stored("D.TXT", "dee")}));
    std::string out;
    EXPECT_EQ(Run("pak", "x P", out), 0) << out;
    EXPECT_EQ(support::ReadFile(work_ + "/C.TXT"), ToBytes("ABAB"));
    EXPECT_EQ(support::ReadFile(work_ + "/D.TXT"), ToBytes("dee"));
}

// Every refusal leaves the folder exactly as it was.
TEST_F(Programs, RefusalsWriteNothing) {
    // Only original changes, and "bete" is as long as "beta", so the declared size still fits and
    // the CRC alone is wrong.
    FakeMember bad_crc = Stored("B.TXT", "beta");
    bad_crc.original = ToBytes("bete");
    // Several rows put a good member before the bad one, so a program that wrote files as it went
    // would leave A.TXT behind. In the row cut to 40 bytes, the first member takes 36 (a header of
    // 29 and 7 of data), which leaves 4 bytes of the second header. A missing archive gives exit
    // code 3; the other refusals here give 1.
    struct Case {
        const char* what;
        const char* program;
        const char* args;
        Bytes archive;  // written as X.ARC when not empty
        int code;
        const char* says;
    } cases[] = {
        {"bad CRC in the second member", "arce", "X.ARC", Archive({Stored("A.TXT", "a"), bad_crc}), 1,
         "B.TXT: bad CRC"},
        {"directory part", "pkunpak", "X.ARC", Archive({Stored("A.TXT", "a"), Stored("SUB\\C.TXT", "c")}), 1,
         "SUB\\C.TXT has a directory part"},
        {"parent directory", "pkunarc", "X.ARC", Archive({Stored("..\\C.TXT", "c")}), 1, "..\\C.TXT"},
        {"drive", "pak", "x X.ARC", Archive({Stored("C:C.TXT", "c")}), 1, "C:C.TXT has a drive"},
        {"not an 8.3 name", "arce", "X.ARC", Archive({Stored("ABCDEFGHI.TX", "c")}), 1,
         "ABCDEFGHI.TX is not a valid DOS 8.3 name"},
        {"two members, one name", "arce", "X.ARC", Archive({Stored("A.TXT", "1"), Stored("a.txt", "2")}), 1,
         "a.txt collides with A.TXT"},
        {"PAK method for an ARC extractor", "pkunpak", "X.ARC", Archive({Stored("A.TXT", "a"), Crushed("C.TXT")}),
         1, "C.TXT: unknown method 10"},
        {"unknown method", "pak", "x X.ARC", [] { auto m = Stored("A.TXT", "a"); m.method = 12; return Archive({m}); }(),
         1, "A.TXT: unknown method 12"},
        {"empty archive", "arce", "X.ARC", Bytes{0x1A, 0}, 1, "no files to extract"},
        {"not an archive", "arce", "X.ARC", ToBytes("just some text\r\n"), 1, "not an archive"},
        {"cut short", "arce", "X.ARC", [] { Bytes b = GoodArchive(); b.resize(40); return b; }(), 1,
         "archive is cut short"},
        {"no such archive", "arce", "NONE", {}, 3, "no archive found: NONE"},
        {"no such directory", "pkunpak", "X.ARC NODIR", GoodArchive(), 1, "cannot write into NODIR"},
        {"no arguments", "pkunpak", "", {}, 1, "Usage: pkunpak"},
        {"too many arguments", "arce", "X.ARC OUT", GoodArchive(), 1, "Usage: arce"},
        {"pak without its command", "pak", "X.ARC", GoodArchive(), 1, "Usage: pak"},
        // A switch is no archive name: DOS users ask for the usage so.
        {"a switch", "arce", "/?", {}, 1, "Usage: arce"},
        {"an option", "pkunpak", "--help", {}, 1, "Usage: pkunpak"},
        {"an option after the archive", "pak", "x X.ARC -h", GoodArchive(), 1, "Usage: pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::Run("rm -rf '" + work_ + "'/*");
        std::set<std::string> before;
        // Rows without archive bytes start from an empty folder and must leave it empty.
        if (!c.archive.empty()) {
            Put("X.ARC", c.archive);
            before.insert("X.ARC");
        }
        std::string out;
        EXPECT_EQ(Run(c.program, c.args, out), c.code) << out;
        // Only a part of the text is looked for, so a row can name the telling words and leave out
        // the rest of the message.
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(Listing(work_), before);
    }
}

// A.TXT comes first in the archive and nothing stands in its way, yet it must not appear: one
// blocked member holds back the others too.
TEST_F(Programs, AReadOnlyFileInTheWayStopsTheWholeArchive) {
    Put("GOOD.ARC", GoodArchive());
    Put("B.TXT", ToBytes("keep"));
    chmod((work_ + "/B.TXT").c_str(), 0444);
    std::string out;
    EXPECT_EQ(Run("arce", "GOOD.ARC", out), 1);
    EXPECT_EQ(support::ReadFile(work_ + "/B.TXT"), ToBytes("keep"));
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"GOOD.ARC", "B.TXT"}));
}

// A member of 300 MB, packed as runs, under a 200 MB address-space limit:
// it goes from the archive to its file in pieces, so the limit is no bar.
TEST_F(Programs, AMemberLargerThanTheMemoryLimitIsStreamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
#endif
    // original stays empty, so the expanded 300 MB are never built in the test. AppendMember then
    // writes a CRC and size for no data, and both are patched below.
    FakeMember big;
    big.name = "BIG.TXT";
    big.method = 3;
    // Each run is three packed bytes, the letter, the marker 0x90 and the count 255, and expands
    // to 255 letters in all. The division gives 1233618 runs, so about 3.7 MB of packed data stand
    // for 314572590 bytes.
    const size_t runs = 300 * 1024 * 1024 / 255;
    for (size_t i = 0; i < runs; ++i)
        for (uint8_t b : {uint8_t('A'), uint8_t(0x90), uint8_t(255)}) big.packed.push_back(b);
    Bytes a;
    arctest::AppendMember(a, big);
    // The header's size and CRC are those of the runs expanded.
    const uint32_t size = uint32_t(runs * 255);
    // The CRC is carried from block to block, which gives the same value as one pass over the
    // whole. The last block is cut to what remains: after 1204 full blocks of 261120 bytes, 184110
    // are left.
    Bytes block(255 * 1024, 'A');
    uint16_t crc = 0;
    for (size_t done = 0; done < size; done += block.size())
        crc = arc::Crc16(block.data(), std::min<size_t>(block.size(), size - done), crc);
    // Offsets into the first header: marker and method take 2 bytes, the name 13, the packed size
    // 4, date and time 2 each. So the CRC lies at 23 and the size at 25, both low byte first. A
    // change to the layout in AppendMember must be followed here.
    for (int k = 0; k < 4; ++k) a[25 + k] = uint8_t(size >> (8 * k));
    a[23] = uint8_t(crc), a[24] = uint8_t(crc >> 8);
    Put("BIG.ARC", a);
    std::string out;
    // ulimit counts in KiB and binds only the shell that Run starts and its children, not the test
    // itself.
    work_prefix_ = "ulimit -v 200000; ";
    EXPECT_EQ(Run("arce", "BIG", out), 0) << out;
    struct stat st {};
    // The size is read with stat so that the test need not load the file. The contents rest on the
    // program's own CRC check, since a mismatch would end in exit code 1.
    EXPECT_EQ(stat((work_ + "/BIG.TXT").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), size);
}

// Needs a host file system that tells upper from lower case; otherwise the second Put would
// overwrite the first and nothing would be ambiguous.
TEST_F(Programs, AnAmbiguousArchiveNameIsNotGuessed) {
    Put("GOOD.ARC", GoodArchive());
    Put("good.arc", GoodArchive());
    std::string out;
    EXPECT_EQ(Run("pkunpak", "GOOD", out), 3);
    EXPECT_NE(out.find("GOOD.ARC names more than one host file"), std::string::npos) << out;
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"GOOD.ARC", "good.arc"}));
}

TEST_F(Programs, AnExistingFileIsReplaced) {
    Put("GOOD.ARC", GoodArchive());
    // The old text is longer than the 7 new bytes, so a file written over but not shortened would
    // keep a tail and fail the comparison.
    Put("A.TXT", ToBytes("old contents, longer than the new"));
    std::string out;
    EXPECT_EQ(Run("pkunpak", "GOOD.ARC", out), 0) << out;
    EXPECT_EQ(support::ReadFile(work_ + "/A.TXT"), ToBytes("alpha\r\n"));
}

// The quotes keep the shell from expanding the pattern, so the program does the matching. The same
// command fails first and succeeds once OUT exists.
TEST_F(Programs, WildcardsTakeEveryMatchingArchive) {
    Put("G1.ARC", Archive({Stored("ONE.TXT", "1")}));
    Put("G2.ARC", Archive({Stored("TWO.TXT", "2")}));
    std::string out;
    EXPECT_EQ(Run("pkunpak", "'G?.ARC' OUT", out), 1) << out;  // no OUT folder yet
    mkdir((work_ + "/OUT").c_str(), 0755);
    EXPECT_EQ(Run("pkunpak", "'G?.ARC' OUT", out), 0) << out;
    // One file from each archive shows that the run did not stop after the first match.
    EXPECT_EQ(Listing(work_ + "/OUT"), (std::set<std::string>{"ONE.TXT", "TWO.TXT"}));
}

// The shared vectors through the programs, when they are there.
TEST_F(Programs, RealArchives) {
    // Each row lists the expected files with their expanded sizes; only the sizes are compared,
    // not the bytes.
    struct Case {
        const char* vector;
        const char* as;
        const char* program;
        std::map<std::string, size_t> sizes;
    } cases[] = {
        {"arc/sc_Arc.crunched.arc", "CRUNCHED.ARC", "arce", {{"TECT.TXT", 15498}, {"TEST.EXE", 45056}, {"TEST.JPG", 40372}}},
        {"arc/gen_py_m7.arc", "M7.ARC", "pkunarc", {{"ESC90.BIN", 328}, {"HAMLET.TXT", 24000}, {"RUNS.BIN", 6000}, {"SKEW.TXT", 3000}}},
        {"pak/df2arc_PAK100.PAK", "PAK100.PAK", "pak", {{"TESTDAT1.TXT", 2009}, {"TESTDAT2.TXT", 469}, {"TESTDAT3.TXT", 81410}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vector);
        Bytes data = support::ReadFile(std::string(TESTDATA_DIR) + "/" + c.vector);
        // The skip leaves the whole test, not just this row, so the rows after an absent vector do
        // not run either.
        if (data.empty()) GTEST_SKIP() << c.vector << " absent";
        support::Run("rm -rf '" + work_ + "'/*");
        Put(c.as, data);
        std::string out;
        // pak takes the command x before the archive name; the other programs take the name alone.
        std::string args = std::string(c.program) == "pak" ? std::string("x ") + c.as : c.as;
        EXPECT_EQ(Run(c.program, args, out), 0) << out;
        for (const auto& [name, size] : c.sizes) EXPECT_EQ(support::ReadFile(work_ + "/" + name).size(), size) << name;
    }
}

}  // namespace
