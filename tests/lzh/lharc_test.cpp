// lharc and its self-extracting programs, run as a user runs them: in a
// fresh directory that is drive C, with the time zone pinned.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <sstream>
#include <string>
#include <vector>

#include "codecs/lzh/lzh.h"
#include "lzh_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lzhtest::read_file;
using lzhtest::write_file;

const std::string kBin = LZH_BIN_DIR;

// 2001-02-03 04:05:06 UTC, and a second stamp a day later.
constexpr time_t kStamp = 981173106;
constexpr time_t kStamp2 = kStamp + 86400 + 3600;

struct Scene {
    lzhtest::TempDir tmp;
    std::string root = tmp.path;

    std::string host(const std::string& rel) const { return root + "/" + rel; }

    void file(const std::string& rel, const Bytes& data, time_t stamp = kStamp) {
        write_file(host(rel), data);
        struct utimbuf t {stamp, stamp};
        utime(host(rel).c_str(), &t);
    }

    // Runs a program of ours in `dir` (relative to the root) with drive C
    // mapped on the root; its output goes to `out`.
    int run(const std::string& prog, const std::string& args, const std::string& dir = "") {
        return lzhtest::run("cd '" + host(dir) + "' && TZ=UTC DOS_DRIVES='C=" + root + "' " + prog +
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
        Bytes b = read_file(root + "/.out");
        return std::string(b.begin(), b.end());
    }
    std::vector<lzh::Member> members(const std::string& rel, Bytes* bytes = nullptr) const {
        Bytes b = read_file(host(rel));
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

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(r());
    return b;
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
        {"NOISE.BIN", random_bytes(20000, 11), "-lh0-"},
        {"README.TXT", lzhtest::text_like(50000, 3), "-lh5-"},
    };
}

void make_work(Scene& s) {
    lzhtest::run("mkdir -p '" + s.host("WORK") + "' '" + s.host("OUT") + "'");
    for (const Sample& x : samples()) s.file("WORK/" + std::string(x.name), x.data);
    // Never found by a DOS search: hidden and long host names.
    s.file("WORK/.hidden", {'h'});
    s.file("WORK/a long name.txt", {'l'});
}

bool have_lhasa() { return lzhtest::have_program("lhasa"); }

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
    lzhtest::run("mkdir '" + s.host("X") + "'");
    ASSERT_EQ(s.run("lhasa", "xq ../OUT/PACK.LZH", "X"), 0) << s.output();
    for (const Sample& x : want) {
        SCOPED_TRACE(x.name);
        std::string lower = x.name;
        for (char& c : lower) c = char(tolower(c));
        EXPECT_TRUE(read_file(s.host("X/" + lower)) == x.data);
        EXPECT_EQ(mtime(s.host("X/" + lower)), kStamp);
    }
}

TEST(Lharc, AddingReplacesSameNamedMembersAndKeepsTheRest) {
    Scene s;
    lzhtest::run("mkdir -p '" + s.host("W") + "'");
    s.file("W/A.TXT", lzhtest::text_like(3000, 1));
    s.file("W/B.TXT", lzhtest::text_like(3000, 2));
    ASSERT_EQ(s.lharc("a ARC W\\*.*"), 0) << s.output();
    Bytes before;
    auto first = s.members("ARC.LZH", &before);
    ASSERT_EQ(first.size(), 2u);

    lzhtest::run("rm '" + s.host("W/A.TXT") + "'");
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
    Bytes old = read_file(vec);
    if (old.empty()) GTEST_SKIP() << "LZH test vectors absent";
    Scene s;
    write_file(s.host("OLD.LZH"), old);
    lzhtest::run("mkdir '" + s.host("W") + "'");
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

// The two command lines molt passes, with its DOS paths.
TEST(Lharc, TheConvertersCommandLines) {
    Scene s;
    lzhtest::run("mkdir -p '" + s.host("DL") + "' '" + s.host("LZWORK") + "' '" + s.host("RUN") + "'");
    Bytes text = lzhtest::text_like(9000, 5);
    s.file("LZWORK/FOO.DOC", text);
    ASSERT_EQ(s.lharc("a C:\\DL\\FOO C:\\LZWORK\\*.*", "RUN"), 0) << s.output();
    ASSERT_TRUE(exists(s.host("DL/FOO.LZH")));
    ASSERT_EQ(s.lharc("s C:\\DL\\FOO C:\\DL\\", "RUN"), 0) << s.output();
    EXPECT_TRUE(exists(s.host("DL/FOO.EXE")));
    EXPECT_TRUE(exists(s.host("DL/FOO.LZH")));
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
        {"no_such_target_directory", "a NOWHERE\\P WORK\\*.*", 3, false},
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

TEST(Lharc, ABrokenOrReadOnlyArchiveIsLeftAsItWas) {
    Scene s;
    make_work(s);
    Bytes junk = {'n', 'o', 't', ' ', 'l', 'z', 'h'};
    write_file(s.host("OUT/BAD.LZH"), junk);
    EXPECT_EQ(s.lharc("a OUT\\BAD WORK\\*.*"), 2) << s.output();
    EXPECT_TRUE(read_file(s.host("OUT/BAD.LZH")) == junk);

    ASSERT_EQ(s.lharc("a OUT\\RO WORK\\ONE.TXT"), 0) << s.output();
    Bytes ro = read_file(s.host("OUT/RO.LZH"));
    chmod(s.host("OUT/RO.LZH").c_str(), 0444);
    EXPECT_EQ(s.lharc("a OUT\\RO WORK\\*.*"), 3) << s.output();
    EXPECT_TRUE(read_file(s.host("OUT/RO.LZH")) == ro);
}

// A full disk: exit 3, the old archive as it was, no temporary left. Needs a
// small file system of its own, so it runs only where one can be mounted.
TEST(Lharc, AFullDiskLeavesTheOldArchive) {
    Scene s;
    lzhtest::run("mkdir -p '" + s.host("FULL") + "' '" + s.host("W") + "'");
    if (lzhtest::run("mount -t tmpfs -o size=64k tmpfs '" + s.host("FULL") + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string dir;
        ~Unmount() { lzhtest::run("umount '" + dir + "'"); }
    } unmount{s.host("FULL")};
    s.file("W/A.TXT", {'a'});
    ASSERT_EQ(s.lharc("a FULL\\OLD W\\A.TXT"), 0) << s.output();
    Bytes old = read_file(s.host("FULL/OLD.LZH"));
    s.file("W/BIG.BIN", random_bytes(200000, 6));
    EXPECT_EQ(s.lharc("a FULL\\OLD W\\*.*"), 3) << s.output();
    EXPECT_TRUE(read_file(s.host("FULL/OLD.LZH")) == old);
    EXPECT_EQ(lzhtest::run("ls -A '" + s.host("FULL") + "' | wc -l | grep -qx 1"), 0);
}

// --- Self-extracting programs ----------------------------------------------------
// The DOS program itself runs in tests/sfx; here, what lharc s writes and refuses.

TEST(LharcSfx, TheProgramCarriesTheWholeArchiveForOtherTools) {
    Scene s;
    make_work(s);
    ASSERT_EQ(s.lharc("a OUT\\PACK WORK\\*.*"), 0) << s.output();
    ASSERT_EQ(s.lharc("s OUT\\PACK OUT"), 0) << s.output();
    Bytes lzh = read_file(s.host("OUT/PACK.LZH"));
    Bytes exe = read_file(s.host("OUT/PACK.EXE"));
    ASSERT_GT(exe.size(), lzh.size());
    EXPECT_EQ(exe[0], 'M');
    EXPECT_EQ(exe[1], 'Z');
    EXPECT_TRUE(std::equal(lzh.begin(), lzh.end(), exe.end() - long(lzh.size())));
    if (!have_lhasa()) GTEST_SKIP() << "lhasa absent";
    lzhtest::run("mkdir '" + s.host("X") + "'");
    ASSERT_EQ(s.run("lhasa", "xq ../OUT/PACK.EXE", "X"), 0) << s.output();
    for (const Sample& x : samples()) {
        SCOPED_TRACE(x.name);
        std::string lower = x.name;
        for (char& c : lower) c = char(tolower(c));
        EXPECT_TRUE(read_file(s.host("X/" + lower)) == x.data);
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
    Bytes crc = archive_of({{"FIRST.TXT", text}, {"SECOND.BIN", random_bytes(3000, 5)}});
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
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.why);
        Scene s;
        write_file(s.host("BAD.LZH"), b.archive);
        EXPECT_EQ(s.lharc("s BAD"), b.code) << s.output();
        EXPECT_FALSE(exists(s.host("BAD.EXE")));
    }
}

}  // namespace
