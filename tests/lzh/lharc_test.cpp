// lharc and its self-extracting programs, run as a user runs them: in a
// fresh directory that is drive C, with the time zone pinned.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/lzh/lzh.h"
#include "dos/dosattrib.h"
#include "dos/find.h"
#include "lzh_test_util.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using support::ReadFile;
using support::WriteFile;

const std::string kBin = LZH_BIN_DIR;

// 2001-02-03 04:05:06 UTC, and a second stamp a day later.
constexpr time_t kStamp = 981173106;
constexpr time_t kStamp2 = kStamp + 86400 + 3600;

struct Scene {
    support::TempDir tmp;
    std::string root = tmp.path();

    std::string host(const std::string& rel) const { return root + "/" + rel; }

    void file(const std::string& rel, const Bytes& data, time_t stamp = kStamp) {
        WriteFile(host(rel), data);
        struct utimbuf t {stamp, stamp};
        utime(host(rel).c_str(), &t);
    }

    // Runs a program of ours in `dir` (relative to the root) with drive C
    // mapped on the root; its output goes to `out`.
    int run(const std::string& prog, const std::string& args, const std::string& dir = "") {
        return support::Run("cd '" + host(dir) + "' && TZ=UTC DOS_DRIVES='C=" + root + "' " + prog +
                            " " + args + " >'" + root + "/.out' 2>&1");
    }
    // Each blank-separated word is quoted, so backslashes reach lharc.
    int lharc(const std::string& args, const std::string& dir = "") {
        std::string quoted, word;
        std::istringstream words(args);
        while (words >> word) quoted += " '" + word + "'";
        return run("'" + kBin + "/lharc'", quoted, dir);
    }
    std::string output() const {
        Bytes b = ReadFile(root + "/.out");
        return std::string(b.begin(), b.end());
    }
    std::vector<lzh::Member> members(const std::string& rel, Bytes* bytes = nullptr) const {
        Bytes b = ReadFile(host(rel));
        std::vector<lzh::Member> m;
        EXPECT_EQ(lzh::list_members(b.data(), b.size(), m), lzh::Status::Ok) << rel;
        if (bytes) *bytes = b;
        return m;
    }
};

time_t mtime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Sample {
    const char* name;
    Bytes data;
    const char* method;
};

std::vector<Sample> samples() {
    return {
        {"EMPTY.DAT", {}, "-lh0-"},
        {"ONE.TXT", {'!'}, "-lh0-"},
        {"ZEROS.BIN", Bytes(70 * 1024, 0), "-lh5-"},
        {"NOISE.BIN", support::RandomBytes(20000, 11), "-lh0-"},
        {"README.TXT", lzhtest::text_like(50000, 3), "-lh5-"},
    };
}

void make_work(Scene& s) {
    support::Run("mkdir -p '" + s.host("WORK") + "' '" + s.host("OUT") + "'");
    for (const Sample& x : samples()) s.file("WORK/" + std::string(x.name), x.data);
    // Never found by a DOS search: hidden and long host names.
    s.file("WORK/.hidden", {'h'});
    s.file("WORK/a long name.txt", {'l'});
}

bool have_lhasa() { return support::HaveProgram("lhasa"); }

TEST(Lharc, FreezesEveryVisibleFileAndLhasaRestoresThem) {
    Scene s;
    make_work(s);
    ASSERT_EQ(s.lharc("a OUT\\PACK WORK\\*.*"), 0) << s.output();
    auto members = s.members("OUT/PACK.LZH");
    auto want = samples();
    ASSERT_EQ(members.size(), want.size());
    for (const Sample& x : want) {
        SCOPED_TRACE(x.name);
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const lzh::Member& m) { return m.name == x.name; });
        ASSERT_NE(it, members.end());
        EXPECT_EQ(it->method, x.method);
        EXPECT_EQ(it->level, 1);
        EXPECT_EQ(it->os, 'M');
        EXPECT_EQ(it->attr, 0x20);
        EXPECT_EQ(it->dos_date, uint16_t((21 << 9) | (2 << 5) | 3));
        EXPECT_EQ(it->dos_time, uint16_t((4 << 11) | (5 << 5) | 3));
    }
    if (!have_lhasa()) GTEST_SKIP() << "lhasa absent";
    ASSERT_EQ(s.run("lhasa", "t PACK.LZH", "OUT"), 0) << s.output();
    support::Run("mkdir '" + s.host("X") + "'");
    ASSERT_EQ(s.run("lhasa", "xq ../OUT/PACK.LZH", "X"), 0) << s.output();
    for (const Sample& x : want) {
        SCOPED_TRACE(x.name);
        std::string lower = x.name;
        for (char& c : lower) c = char(tolower(c));
        EXPECT_TRUE(ReadFile(s.host("X/" + lower)) == x.data);
        EXPECT_EQ(mtime(s.host("X/" + lower)), kStamp);
    }
}

TEST(Lharc, AddingReplacesSameNamedMembersAndKeepsTheRest) {
    Scene s;
    support::Run("mkdir -p '" + s.host("W") + "'");
    s.file("W/A.TXT", lzhtest::text_like(3000, 1));
    s.file("W/B.TXT", lzhtest::text_like(3000, 2));
    ASSERT_EQ(s.lharc("a ARC W\\*.*"), 0) << s.output();
    Bytes before;
    auto first = s.members("ARC.LZH", &before);
    ASSERT_EQ(first.size(), 2u);

    support::Run("rm '" + s.host("W/A.TXT") + "'");
    Bytes newer = lzhtest::text_like(5000, 9);
    s.file("W/B.TXT", newer, kStamp2);
    s.file("W/C.TXT", {'c', 'c'});
    ASSERT_EQ(s.lharc("a ARC.LZH W\\*.*"), 0) << s.output();
    Bytes after;
    auto second = s.members("ARC.LZH", &after);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].name, "A.TXT");
    EXPECT_EQ(second[1].name, "B.TXT");
    EXPECT_EQ(second[2].name, "C.TXT");
    // A.TXT travels as it was, byte for byte.
    EXPECT_TRUE(Bytes(before.begin() + long(first[0].header_offset),
                      before.begin() + long(first[0].data_offset + first[0].csize)) ==
                Bytes(after.begin() + long(second[0].header_offset),
                      after.begin() + long(second[0].data_offset + second[0].csize)));
    Bytes out;
    ASSERT_EQ(lzh::decode_member(after.data(), after.size(), second[1], out), lzh::Status::Ok);
    EXPECT_TRUE(out == newer);
    EXPECT_EQ(second[1].dos_date, uint16_t((21 << 9) | (2 << 5) | 4));
    if (have_lhasa()) {
        EXPECT_EQ(s.run("lhasa", "t ARC.LZH"), 0) << s.output();
    }
}

// The members kept from the old archive are read back from the new one: a
// disk that spoils their bytes on the way leaves the old archive as it was.
TEST(Lharc, AKeptMemberSpoiltOnTheWayToDiskIsCaught) {
#ifdef LHARC_SANITIZED
    GTEST_SKIP() << "a sanitized lharc takes no library before its runtime";
#endif
    Scene s;
    support::Run("mkdir -p '" + s.host("W") + "'");
    s.file("W/A.TXT", lzhtest::text_like(6000, 3));
    ASSERT_EQ(s.lharc("a ARC W\\A.TXT"), 0) << s.output();
    Bytes before;
    auto kept = s.members("ARC.LZH", &before);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_GT(kept[0].csize, 64u);
    // Sixteen bytes from the middle of the kept member's packed data.
    std::string hex;
    for (uint64_t i = 0; i < 16; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", before[kept[0].data_offset + kept[0].csize / 2 + i]);
        hex += two;
    }
    s.file("W/B.TXT", lzhtest::text_like(3000, 4));
    const std::string spoilt = "LD_PRELOAD='" + std::string(SPOIL_WRITE_LIB) + "' SPOIL_WRITE=" + hex + " '" +
                               kBin + "/lharc'";
    EXPECT_EQ(s.run(spoilt, "a ARC 'W\\B.TXT'"), 2) << s.output();
    EXPECT_NE(s.output().find("did not read back"), std::string::npos) << s.output();
    EXPECT_TRUE(ReadFile(s.host("ARC.LZH")) == before);
    // Without the spoiling, the same command adds the member.
    EXPECT_EQ(s.lharc("a ARC W\\B.TXT"), 0) << s.output();
    EXPECT_EQ(s.members("ARC.LZH").size(), 2u);
}

// Freezing "*.*" beside the archive never takes the archive into itself.
TEST(Lharc, TheArchiveIsNotFrozenIntoItself) {
    Scene s;
    s.file("A.TXT", lzhtest::text_like(2000, 3));
    ASSERT_EQ(s.lharc("a SELF *.*"), 0) << s.output();
    ASSERT_EQ(s.lharc("a SELF *.*"), 0) << s.output();
    auto m = s.members("SELF.LZH");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "A.TXT");
}

TEST(Lharc, AddsToAnArchiveMadeByAnotherTool) {
    std::string vec = std::string(TESTDATA_DIR) + "/lzh/lhasa_lha213_lh5.lzh";
    Bytes old = ReadFile(vec);
    if (old.empty()) GTEST_SKIP() << "LZH test vectors absent";
    Scene s;
    WriteFile(s.host("OLD.LZH"), old);
    support::Run("mkdir '" + s.host("W") + "'");
    s.file("W/NEW.TXT", lzhtest::text_like(4000, 4));
    ASSERT_EQ(s.lharc("a OLD W\\*.*"), 0) << s.output();
    Bytes after;
    auto m = s.members("OLD.LZH", &after);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "GPL-2");
    // The old member is copied through untouched.
    EXPECT_TRUE(std::equal(old.begin(), old.end() - 1, after.begin()));
    if (have_lhasa()) {
        EXPECT_EQ(s.run("lhasa", "t OLD.LZH"), 0) << s.output();
    }
}

// Members bigger than the writer's buffer and than many regions: a packed
// one whose header is mended after its data went to disk, a stored one
// taken back from disk and written again, and a small one after them.
TEST(Lharc, BigMembersCrossEveryBuffer) {
    Scene s;
    support::Run("mkdir '" + s.host("W") + "'");
    Bytes text = lzhtest::skewed(3000007, 12), noise = support::RandomBytes(2500003, 13), tail = {'t'};
    s.file("W/A_TEXT.TXT", text);
    s.file("W/B_NOISE.BIN", noise);
    s.file("W/C_TAIL.TXT", tail);
    ASSERT_EQ(s.lharc("a BIG W\\*.*"), 0) << s.output();
    Bytes arc;
    auto m = s.members("BIG.LZH", &arc);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].method, "-lh5-");
    EXPECT_GT(m[0].csize, 1u << 20);  // more than the writer holds at once
    EXPECT_EQ(m[1].method, "-lh0-");
    const Bytes* want[] = {&text, &noise, &tail};
    for (size_t i = 0; i < 3; i++) {
        Bytes out;
        ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), m[i], out), lzh::Status::Ok) << i;
        EXPECT_TRUE(out == *want[i]) << i;
    }
    EXPECT_EQ(arc.size(), m[2].data_offset + m[2].csize + 1);
    if (have_lhasa()) {
        EXPECT_EQ(s.run("lhasa", "t BIG.LZH"), 0) << s.output();
    }
}

// The effort follows the processors that other work leaves free: on a
// machine loaded past its size every processor packs as one would, and idle,
// nine or more pack harder. The archive never depends on the threads.
TEST(Lharc, BusyProcessorsChooseTheEffortOfFewer) {
    Scene s;
    support::Run("mkdir '" + s.host("W") + "'");
    s.file("W/TEXT.TXT", lzhtest::text_like(400000, 21));
    std::string lharc = "'" + kBin + "/lharc' a";
    ASSERT_EQ(s.run("taskset -c 0 " + lharc, "ONE 'W\\*.*'"), 0) << s.output();
    ASSERT_EQ(s.run("DOS_LOAD=100000 " + lharc, "BUSY 'W\\*.*'"), 0) << s.output();
    EXPECT_TRUE(ReadFile(s.host("BUSY.LZH")) == ReadFile(s.host("ONE.LZH")));
    if (support::Run("[ \"$(nproc)\" -ge 9 ]") != 0) GTEST_SKIP() << "fewer than nine processors";
    ASSERT_EQ(s.run("DOS_LOAD=0 " + lharc, "IDLE 'W\\*.*'"), 0) << s.output();
    ASSERT_EQ(s.run("DOS_LOAD=0 taskset -c 0-8 " + lharc, "NINE 'W\\*.*'"), 0) << s.output();
    Bytes idle = ReadFile(s.host("IDLE.LZH"));
    EXPECT_LT(idle.size(), ReadFile(s.host("ONE.LZH")).size());
    EXPECT_TRUE(idle == ReadFile(s.host("NINE.LZH")));
}

// Small files are taken far ahead of the writer; they must not each hold a
// descriptor while they wait, or a user's open-file limit drops most of them.
TEST(Lharc, ManySmallFilesFitASmallOpenFileLimit) {
    Scene s;
    support::Run("mkdir '" + s.host("W") + "'");
    std::vector<Bytes> want;
    for (int i = 0; i < 1500; i++) {
        // Stored, packed, empty; and now and then one of several regions.
        Bytes b = i % 3 == 0 ? support::RandomBytes(40 + i, unsigned(i))
                  : i % 3 == 1 ? lzhtest::text_like(i % 500 == 1 ? 300000 : 2000, unsigned(i))
                               : Bytes();
        s.file("W/F" + std::to_string(i) + ".DAT", b);
        want.push_back(b);
    }
    int rc = support::Run("cd '" + s.root + "' && ulimit -n 64 && TZ=UTC DOS_DRIVES='C=" + s.root +
                          "' '" + kBin + "/lharc' a MANY 'W\\*.*' >'" + s.root + "/.out' 2>&1");
    ASSERT_EQ(rc, 0) << s.output().substr(0, 2000);
    Bytes arc;
    auto m = s.members("MANY.LZH", &arc);
    ASSERT_EQ(m.size(), want.size());
    for (const lzh::Member& x : m) {
        int i = std::stoi(x.name.substr(1));
        Bytes out;
        ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), x, out), lzh::Status::Ok) << x.name;
        EXPECT_TRUE(out == want[size_t(i)]) << x.name;
    }
}

// A file beyond a member's 32-bit sizes is left out, said so, and the
// files after it are frozen as usual.
TEST(Lharc, AFileTooBigForAMemberIsLeftOut) {
    Scene s;
    support::Run("mkdir '" + s.host("W") + "'");
    if (support::Run("truncate -s 5G '" + s.host("W/HUGE.BIN") + "'") != 0)
        GTEST_SKIP() << "cannot make a sparse file here";
    Bytes text = lzhtest::text_like(300000, 2);
    s.file("W/SMALL.TXT", text);
    EXPECT_EQ(s.lharc("a OUT W\\*.*"), 1) << s.output();
    EXPECT_NE(s.output().find("HUGE.BIN: too big for an LZH member"), std::string::npos) << s.output();
    Bytes arc;
    auto m = s.members("OUT.LZH", &arc);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "SMALL.TXT");
    Bytes out;
    ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), m[0], out), lzh::Status::Ok);
    EXPECT_TRUE(out == text);
}

// What lharc writes passes every reader at hand: text whose rare bytes get
// long codes (so some streams end where a reader that looks a table step
// ahead would run out, and one that wants every byte used finds none left
// over), binary, empty, runs, and a stream that ends on a byte boundary.
TEST(LharcInterop, EveryReaderTestsEveryMember) {
    struct Reader {
        const char* program;
        const char* test;  // command run in the archive's folder
    };
    const Reader readers[] = {
        {"lhasa", "lhasa t ALL.LZH"},
        {"7z", "7z t ALL.LZH"},
        {"lsar", "lsar -t ALL.LZH 2>/dev/null | grep -q ' 0 failed'"},
    };
    Scene s;
    support::Run("mkdir '" + s.host("W") + "'");
    for (unsigned i = 0; i < 40; i++)
        s.file("W/S" + std::to_string(i) + ".TXT", lzhtest::skewed(300 + i * 97, i));
    s.file("W/EMPTY", {});
    s.file("W/NOISE.BIN", support::RandomBytes(30000, 2));
    s.file("W/RUNS.BIN", Bytes(100000, 'r'));
    s.file("W/BIG.TXT", lzhtest::skewed(400000, 77));
    for (unsigned seed = 0;; seed++) {
        Bytes d = lzhtest::text_like(3000 + seed * 37, seed);
        if (lzh::encode_lh5_region(d.data(), d.size(), 0).bits % 8 == 0) {
            s.file("W/ALIGNED.TXT", d);
            break;
        }
    }
    ASSERT_EQ(s.lharc("a ALL W\\*.*"), 0) << s.output();
    EXPECT_EQ(s.members("ALL.LZH").size(), 45u);
    int ran = 0;
    for (const Reader& r : readers) {
        if (!support::HaveProgram(r.program)) continue;
        ran++;
        EXPECT_EQ(support::Run("cd '" + s.root + "' && " + r.test + " >/dev/null"), 0) << r.program;
    }
    if (ran < 3) GTEST_SKIP() << "only " << ran << " of the three readers are installed";
}

// An archive with level-3 headers (as LHa for UNIX writes them) is read,
// added to, and its members kept as they were.
TEST(Lharc, AddsToALevel3Archive) {
    Scene s;
    Bytes text = lzhtest::text_like(20000, 4), packed = lzh::encode_lh5(text.data(), text.size());
    Bytes old;
    lzhtest::append_level3(old, "keep.txt", text, "-lh5-", packed);
    lzhtest::append_level3(old, "again.txt", {'o', 'l', 'd'});
    old.push_back(0);
    WriteFile(s.host("L3.LZH"), old);
    support::Run("mkdir '" + s.host("W") + "'");
    Bytes fresh = lzhtest::text_like(5000, 5);
    s.file("W/AGAIN.TXT", fresh);
    s.file("W/NEW.TXT", {'n'});
    ASSERT_EQ(s.lharc("a L3 W\\*.*"), 0) << s.output();
    Bytes after;
    auto m = s.members("L3.LZH", &after);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].name, "keep.txt");
    EXPECT_EQ(m[0].level, 3);
    EXPECT_EQ(m[1].name, "AGAIN.TXT");  // the new file in the old one's place
    EXPECT_EQ(m[2].name, "NEW.TXT");
    std::vector<lzh::Member> was;
    ASSERT_EQ(lzh::list_members(old.data(), old.size(), was), lzh::Status::Ok);
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + long(was[1].header_offset), after.begin()));
    Bytes out;
    ASSERT_EQ(lzh::decode_member(after.data(), after.size(), m[1], out), lzh::Status::Ok);
    EXPECT_TRUE(out == fresh);
    if (have_lhasa()) {
        EXPECT_EQ(s.run("lhasa", "t L3.LZH"), 0) << s.output();
    }
}

// Every member of a name goes when a file of that name is added, so that
// no reader that extracts in order ends with an old copy.
TEST(Lharc, EveryMemberOfTheNameIsReplaced) {
    Scene s;
    Bytes old;
    for (const char* name : {"DUP.TXT", "MID.TXT", "DUP.TXT", "dup.txt"}) {
        lzh::Member m;
        m.name = name;
        Bytes data(name, name + 7);
        lzh::append_member(old, m, data.data(), data.size());
    }
    old.push_back(0);
    WriteFile(s.host("D.LZH"), old);
    Bytes fresh = lzhtest::text_like(3000, 6);
    s.file("DUP.TXT", fresh);
    ASSERT_EQ(s.lharc("a D DUP.TXT"), 0) << s.output();
    Bytes after;
    auto m = s.members("D.LZH", &after);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "DUP.TXT");
    EXPECT_EQ(m[1].name, "MID.TXT");
    Bytes out;
    ASSERT_EQ(lzh::decode_member(after.data(), after.size(), m[0], out), lzh::Status::Ok);
    EXPECT_TRUE(out == fresh);
}

// The two command lines molt passes, with its DOS paths.
TEST(Lharc, TheConvertersCommandLines) {
    Scene s;
    support::Run("mkdir -p '" + s.host("DL") + "' '" + s.host("LZWORK") + "' '" + s.host("RUN") + "'");
    Bytes text = lzhtest::text_like(9000, 5);
    s.file("LZWORK/FOO.DOC", text);
    ASSERT_EQ(s.lharc("a C:\\DL\\FOO C:\\LZWORK\\*.*", "RUN"), 0) << s.output();
    ASSERT_TRUE(exists(s.host("DL/FOO.LZH")));
    ASSERT_EQ(s.lharc("s C:\\DL\\FOO C:\\DL\\", "RUN"), 0) << s.output();
    EXPECT_TRUE(exists(s.host("DL/FOO.EXE")));
    EXPECT_TRUE(exists(s.host("DL/FOO.LZH")));
}

// A name that ends in a dot has no extension in DOS, so none is added.
TEST(Lharc, ATrailingDotMeansNoExtension) {
    Scene s;
    s.file("A.TXT", lzhtest::text_like(500, 6));
    ASSERT_EQ(s.lharc("a N4. A.TXT"), 0) << s.output();
    EXPECT_EQ(s.members("N4").size(), 1u);
    EXPECT_FALSE(exists(s.host("N4.LZH")));
}

struct ExitCase {
    const char* name;
    const char* args;
    int code;
    bool archive_made;
};

TEST(Lharc, ExitCodes) {
    const ExitCase cases[] = {
        {"no_arguments", "", 2, false},
        {"unknown_command", "x OUT\\P WORK\\*.*", 2, false},
        {"missing_file_list", "a OUT\\P", 2, false},
        {"nothing_matches", "a OUT\\P WORK\\*.ZZZ", 2, false},
        {"no_such_directory", "a OUT\\P NOWHERE\\*.*", 2, false},
        {"one_pattern_of_two_missing", "a OUT\\P WORK\\*.TXT WORK\\NONE.XYZ", 1, true},
        {"no_such_target_directory", "a NOWHERE\\P WORK\\*.*", 2, false},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        make_work(s);
        EXPECT_EQ(s.lharc(c.args), c.code) << s.output();
        EXPECT_EQ(exists(s.host("OUT/P.LZH")), c.archive_made);
        if (std::string(c.args).empty()) {
            EXPECT_NE(s.output().find("Usage"), std::string::npos);
        }
    }
}

// Outside every drive there is no DOS directory to freeze from: said so, as
// the unpackers say it, rather than that no file was found.
TEST(Lharc, AWorkingDirectoryOnNoDriveIsSaidSo) {
    Scene s;
    make_work(s);
    for (const char* args : {"a P *.*", "s P"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(support::Run("cd '" + s.host("WORK") + "' && DOS_DRIVES=C=/nonexistent '" + kBin + "/lharc' " +
                               args + " >'" + s.root + "/.out' 2>&1"),
                  2);
        EXPECT_NE(s.output().find("LHARC: The current directory " + s.host("WORK") + " is on no drive of DOS_DRIVES."),
                  std::string::npos)
            << s.output();
        EXPECT_FALSE(exists(s.host("WORK/P.LZH")));
    }
}

// A wildcard in the archive name makes no file, for freezing or for a
// self-extracting program, even where the host has a file of that literal name.
TEST(Lharc, AWildcardArchiveNameMakesNothing) {
    for (const char* args : {"a OUT\\P* WORK\\*.*", "a OUT\\P?.LZH WORK\\*.*", "s OUT\\Q? OUT"}) {
        SCOPED_TRACE(args);
        Scene s;
        make_work(s);
        s.file("OUT/Q?.LZH", {});
        EXPECT_EQ(s.lharc(args), 2) << s.output();
        EXPECT_NE(s.output().find("an archive name cannot hold * or ?; nothing made"), std::string::npos)
            << s.output();
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(s.host("OUT")))
            out.push_back(e.path().filename().string());
        EXPECT_EQ(out, std::vector<std::string>{"Q?.LZH"});
    }
}

TEST(Lharc, ABrokenOrReadOnlyArchiveIsLeftAsItWas) {
    Scene s;
    make_work(s);
    Bytes junk = {'n', 'o', 't', ' ', 'l', 'z', 'h'};
    WriteFile(s.host("OUT/BAD.LZH"), junk);
    EXPECT_EQ(s.lharc("a OUT\\BAD WORK\\*.*"), 2) << s.output();
    EXPECT_TRUE(ReadFile(s.host("OUT/BAD.LZH")) == junk);

    ASSERT_EQ(s.lharc("a OUT\\RO WORK\\ONE.TXT"), 0) << s.output();
    Bytes ro = ReadFile(s.host("OUT/RO.LZH"));
    chmod(s.host("OUT/RO.LZH").c_str(), 0444);
    EXPECT_EQ(s.lharc("a OUT\\RO WORK\\*.*"), 2) << s.output();
    EXPECT_TRUE(ReadFile(s.host("OUT/RO.LZH")) == ro);
}

// A full disk: exit 2, the old archive as it was, no temporary left. Needs a
// small file system of its own, so it runs only where one can be mounted.
TEST(Lharc, AFullDiskLeavesTheOldArchive) {
    Scene s;
    support::Run("mkdir -p '" + s.host("FULL") + "' '" + s.host("W") + "'");
    if (support::Run("mount -t tmpfs -o size=64k tmpfs '" + s.host("FULL") + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string dir;
        ~Unmount() { support::Run("umount '" + dir + "'"); }
    } unmount{s.host("FULL")};
    s.file("W/A.TXT", {'a'});
    ASSERT_EQ(s.lharc("a FULL\\OLD W\\A.TXT"), 0) << s.output();
    Bytes old = ReadFile(s.host("FULL/OLD.LZH"));
    s.file("W/BIG.BIN", support::RandomBytes(200000, 6));
    EXPECT_EQ(s.lharc("a FULL\\OLD W\\*.*"), 2) << s.output();
    EXPECT_TRUE(ReadFile(s.host("FULL/OLD.LZH")) == old);
    EXPECT_EQ(support::Run("ls -A '" + s.host("FULL") + "' | wc -l | grep -qx 1"), 0);
}

// --- Self-extracting programs ----------------------------------------------------
// The DOS program itself runs in tests/lzhsfx; here, what lharc s writes and refuses.

// The program takes the place of a file of its name only when that is a
// self-extracting program holding no member the new one lacks: making it again
// refreshes it, but the user's own NAME.EXE, or a program of more members,
// stays as it was.
TEST(LharcSfx, AnOldFileIsReplacedOnlyByAProgramHoldingAllItHeld) {
    Scene s;
    make_work(s);
    ASSERT_EQ(s.lharc("a OUT\\PACK WORK\\*.*"), 0) << s.output();
    ASSERT_EQ(s.lharc("s OUT\\PACK OUT"), 0) << s.output();
    EXPECT_EQ(s.lharc("s OUT\\PACK OUT"), 0) << s.output();

    ASSERT_EQ(s.lharc("a OUT\\SMALL WORK\\ONE.TXT"), 0) << s.output();
    std::filesystem::copy_file(s.host("OUT/PACK.EXE"), s.host("OUT/SMALL.EXE"));
    const Bytes bigger = ReadFile(s.host("OUT/SMALL.EXE"));
    EXPECT_EQ(s.lharc("s OUT\\SMALL OUT"), 2) << s.output();
    EXPECT_NE(s.output().find("LHARC: OUT\\SMALL.EXE holds EMPTY.DAT, which the new program would not; not written over"),
              std::string::npos)
        << s.output();
    EXPECT_TRUE(ReadFile(s.host("OUT/SMALL.EXE")) == bigger);

    const Bytes mine = {'M', 'Z', ' ', 'm', 'i', 'n', 'e'};
    WriteFile(s.host("OUT/MINE.EXE"), mine);
    ASSERT_EQ(s.lharc("a OUT\\MINE WORK\\ONE.TXT"), 0) << s.output();
    EXPECT_EQ(s.lharc("s OUT\\MINE OUT"), 2) << s.output();
    EXPECT_NE(s.output().find("LHARC: OUT\\MINE.EXE is no self-extracting program"), std::string::npos) << s.output();
    EXPECT_TRUE(ReadFile(s.host("OUT/MINE.EXE")) == mine);
}

TEST(LharcSfx, TheProgramCarriesTheWholeArchiveForOtherTools) {
    Scene s;
    make_work(s);
    ASSERT_EQ(s.lharc("a OUT\\PACK WORK\\*.*"), 0) << s.output();
    ASSERT_EQ(s.lharc("s OUT\\PACK OUT"), 0) << s.output();
    Bytes lzh = ReadFile(s.host("OUT/PACK.LZH"));
    Bytes exe = ReadFile(s.host("OUT/PACK.EXE"));
    ASSERT_GT(exe.size(), lzh.size());
    EXPECT_EQ(exe[0], 'M');
    EXPECT_EQ(exe[1], 'Z');
    EXPECT_TRUE(std::equal(lzh.begin(), lzh.end(), exe.end() - long(lzh.size())));
    if (!have_lhasa()) GTEST_SKIP() << "lhasa absent";
    support::Run("mkdir '" + s.host("X") + "'");
    ASSERT_EQ(s.run("lhasa", "xq ../OUT/PACK.EXE", "X"), 0) << s.output();
    for (const Sample& x : samples()) {
        SCOPED_TRACE(x.name);
        std::string lower = x.name;
        for (char& c : lower) c = char(tolower(c));
        EXPECT_TRUE(ReadFile(s.host("X/" + lower)) == x.data);
        EXPECT_EQ(mtime(s.host("X/" + lower)), kStamp);
    }
}

Bytes archive_of(const std::vector<std::pair<std::string, Bytes>>& files) {
    Bytes arc;
    for (auto& [name, data] : files) {
        lzh::Member m;
        m.name = name;
        m.dos_date = uint16_t((21 << 9) | (2 << 5) | 3);
        lzh::append_member(arc, m, data.data(), data.size());
    }
    arc.push_back(0);
    return arc;
}

TEST(LharcSfx, UnsafeOrDamagedArchivesMakeNoProgram) {
    Bytes text = lzhtest::text_like(2000, 8);
    Bytes crc = archive_of({{"FIRST.TXT", text}, {"SECOND.BIN", support::RandomBytes(3000, 5)}});
    std::vector<lzh::Member> m;
    ASSERT_EQ(lzh::list_members(crc.data(), crc.size(), m), lzh::Status::Ok);
    ASSERT_EQ(m[1].method, "-lh0-");
    crc[m[1].data_offset + 100] ^= 0x55;  // stored data: only the CRC can tell
    struct Bad {
        const char* why;
        Bytes archive;
        int code;
    };
    const Bad bads[] = {
        {"directory_part", archive_of({{"OK.TXT", text}, {"SUB\\A.TXT", text}}), 2},
        {"dot_dot", archive_of({{"..\\EVIL.TXT", text}}), 2},
        {"not_8_3", archive_of({{"LONGFILENAME.TXT", text}}), 2},
        {"collision", archive_of({{"A.TXT", text}, {"a.txt", text}}), 2},
        {"crc_error", crc, 1},
        {"bytes_after_its_end", [&] {
             Bytes b = archive_of({{"OK.TXT", text}});
             b.push_back('!');
             return b;
         }(), 2},
        {"not_an_archive", Bytes{0, 0, 3, 0xF3, 0, 0, 0, 0}, 2},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.why);
        Scene s;
        WriteFile(s.host("BAD.LZH"), b.archive);
        EXPECT_EQ(s.lharc("s BAD"), b.code) << s.output();
        EXPECT_FALSE(exists(s.host("BAD.EXE")));
    }
}

// An existing file of the archive's name is written into only when it reads
// whole as an LZH archive: a program whose first byte is 0 is no empty
// archive, and bytes after the end mark would be lost by the rewrite.
TEST(Lharc, AnExistingFileIsWrittenIntoOnlyWhenItReadsWhole) {
    const std::string fixtures = LZH_FIXTURES;
    const Bytes ours = archive_of({{"OLD.TXT", lzhtest::text_like(1500, 9)}});
    Bytes padded = ours, unmarked(ours.begin(), ours.end() - 1);
    padded.resize(ours.size() + 128 - ours.size() % 128, 0x1A);
    const std::string padding = std::to_string(padded.size() - ours.size());
    const struct {
        const char* what;
        Bytes old;
        int code;
        std::string output;     // whole, when refused
        size_t kept = 0;        // old members still there when accepted
    } cases[] = {
        {"the public Amiga program", ReadFile(fixtures + "/amiga_sfx.run"), 2,
         "LHARC: OLD.LZH is not an LZH archive; not written into\n"},
        {"a 0 byte with more after it", {0, 0, 3, 0xF3, 0, 0, 0, 0}, 2,
         "LHARC: OLD.LZH is not an LZH archive; not written into\n"},
        {"an empty file", {}, 2, "LHARC: OLD.LZH is not an LZH archive; not written into\n"},
        {"the public archive with junk", ReadFile(fixtures + "/withjunk.lzh"), 2,
         "LHARC: OLD.LZH has 14 bytes after its end; not written into\n"},
        {"end-of-file padding", padded, 2,
         "LHARC: OLD.LZH has " + padding + " bytes after its end; not written into\n"},
        {"a lone end mark", {0}, 0, "", 0},
        {"no end mark after the last member", unmarked, 0, "", 1},
    };
    ASSERT_GT(cases[0].old.size(), 13000u) << "fixtures absent";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        support::Run("mkdir '" + s.host("W") + "'");
        s.file("W/NEW.TXT", {'n'});
        WriteFile(s.host("OLD.LZH"), c.old);
        EXPECT_EQ(s.lharc("a OLD W\\NEW.TXT"), c.code) << s.output();
        if (c.code != 0) {
            EXPECT_EQ(s.output(), c.output);
            EXPECT_TRUE(ReadFile(s.host("OLD.LZH")) == c.old);
            // Nor is anything left beside it.
            EXPECT_NE(support::Run("ls -A '" + s.root + "' | grep -vx -e OLD.LZH -e W -e .out | grep -q ."), 0);
            continue;
        }
        auto m = s.members("OLD.LZH");
        ASSERT_EQ(m.size(), c.kept + 1);
        EXPECT_EQ(m.back().name, "NEW.TXT");
    }
}

// Two adds into one archive at once: the second waits for the first and adds
// to what it made, so neither one's files are lost.
TEST(Lharc, TwoAddsIntoOneArchiveAtOnceBothArrive) {
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        Scene s;
        support::Run("mkdir -p '" + s.host("W1") + "' '" + s.host("W2") + "'");
        for (int i = 0; i < 4; ++i) {
            s.file("W1/ONE" + std::to_string(i) + ".TXT", lzhtest::text_like(300000, unsigned(i)));
            s.file("W2/TWO" + std::to_string(i) + ".TXT", lzhtest::text_like(300000, unsigned(10 + i)));
        }
        const std::string lharc = "TZ=UTC DOS_DRIVES='C=" + s.root + "' '" + kBin + "/lharc' a X ";
        ASSERT_EQ(support::Run("cd '" + s.root + "' && { " + lharc + "'W1\\*.*' >.out1 2>&1 & " + lharc +
                               "'W2\\*.*' >.out2 2>&1 & a=0; wait %1 || a=1; wait %2 || a=1; exit $a; }"),
                  0);
        std::vector<std::string> names;
        for (const lzh::Member& m : s.members("X.LZH")) names.push_back(m.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"ONE0.TXT", "ONE1.TXT", "ONE2.TXT", "ONE3.TXT",
                                                   "TWO0.TXT", "TWO1.TXT", "TWO2.TXT", "TWO3.TXT"}));
    }
}

// A private archive stays private when files are added to it.
// Its hidden and system marks too: DOS keeps a file's attributes when it is
// written into.
TEST(Lharc, AddingKeepsTheArchivesModeOwnerAndMarks) {
    Scene s;
    support::Run("mkdir -p '" + s.host("W") + "'");
    s.file("W/A.TXT", lzhtest::text_like(3000, 1));
    ASSERT_EQ(s.lharc("a ARC W\\A.TXT"), 0) << s.output();
    // Samba 3's text form: archive, system, hidden.
    const bool marks = setxattr(s.host("ARC.LZH").c_str(), "user.DOSATTRIB", "0x26", 4, 0) == 0;
    ASSERT_EQ(chmod(s.host("ARC.LZH").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(s.host("ARC.LZH").c_str(), 1234, 4321), 0);
    }
    s.file("W/B.TXT", lzhtest::text_like(3000, 2));
    ASSERT_EQ(s.lharc("a ARC W\\B.TXT"), 0) << s.output();
    struct stat st;
    ASSERT_EQ(stat(s.host("ARC.LZH").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(s.members("ARC.LZH").size(), 2u);
    if (marks) {
        EXPECT_EQ(dos::HostHiddenSystem(s.host("ARC.LZH")), dos::kHidden | dos::kSystem);
    }
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

}  // namespace
