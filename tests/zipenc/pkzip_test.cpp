// pkzip run as tuck runs it: in a fresh folder mapped as drive C, with the
// archive judged by our own check and by Info-ZIP's unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "codecs/zipenc/zip_check.h"
#include "helpers.h"

using namespace zipenctest;

namespace {

struct Member {
    std::string name;
    uint16_t time, date, method;
    uint32_t attr, size;
};

std::vector<Member> Members(const Bytes& zip) {
    std::vector<Member> out;
    if (zip.size() < 22) return out;
    size_t cd = Get32(zip, zip.size() - 22 + 16);
    for (uint32_t i = 0, n = Get16(zip, zip.size() - 22 + 10); i < n; i++) {
        Member m;
        uint32_t len = Get16(zip, cd + 28);
        m.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(cd + 46),
                      zip.begin() + static_cast<std::ptrdiff_t>(cd + 46 + len));
        m.method = static_cast<uint16_t>(Get16(zip, cd + 10));
        m.time = static_cast<uint16_t>(Get16(zip, cd + 12));
        m.date = static_cast<uint16_t>(Get16(zip, cd + 14));
        m.size = Get32(zip, cd + 24);
        m.attr = Get32(zip, cd + 38);
        out.push_back(m);
        cd += 46 + len + Get16(zip, cd + 30) + Get16(zip, cd + 32);
    }
    return out;
}

class Pkzip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    // Runs pkzip with a command tail in drive C's root, in UTC; the shell
    // splits the tail at blanks but expands no wildcards, as DOS would not.
    int Run(const std::string& tail, std::string& out, const std::string& env = "") {
        return Shell("set -f; cd " + Quote(dir_.path()) + " && TZ=UTC DOS_DRIVES=" + Quote("C=" + dir_.path()) + " " +
                         env + " " + Quote(PKZIP) + " " + tail,
                     &out);
    }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    void Put(const std::string& name, const Bytes& data, time_t mtime = 675777600 /* 1991-06-01 12:00 */) {
        WriteFile(Path(name), data);
        Shell("touch -d @" + std::to_string(mtime) + " " + Quote(Path(name)));
    }
    bool Exists(const std::string& name) const {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }

    TempDir dir_;
};

TEST_F(Pkzip, PacksTheVisibleFilesWithTheirDatesAndAttributes) {
    Bytes text = Words(300000, 1), noise = RandomBytes(5000, 2);
    Put("readme.txt", text);
    Put("NOISE.BIN", noise, 946684800 + 3);  // 2000-01-01 00:00:03: odd second rounds down
    Put("EMPTY", {});
    Put("RO.DOC", Words(999, 3));
    chmod(Path("RO.DOC").c_str(), 0444);
    Put("a long name.txt", text);   // no DOS name: never found
    Put(".hidden", text);           // hidden: never packed
    mkdir(Path("SUBDIR").c_str(), 0755);
    std::string out;
    ASSERT_EQ(Run("-aex NEW *.*", out), 0) << out;
    Bytes zip = ReadFile(Path("NEW.ZIP"));
    codec::Status st = zipenc::CheckArchive(zip.data(), zip.size());
    ASSERT_TRUE(st.ok()) << st.text;
    std::vector<Member> m = Members(zip);
    ASSERT_EQ(m.size(), 4u) << out;
    EXPECT_EQ(m[0].name, "EMPTY");
    EXPECT_EQ(m[1].name, "NOISE.BIN");
    EXPECT_EQ(m[2].name, "README.TXT");
    EXPECT_EQ(m[3].name, "RO.DOC");
    EXPECT_EQ(m[2].date, (1991 - 1980) << 9 | 6 << 5 | 1);
    EXPECT_EQ(m[2].time, 12 << 11);
    EXPECT_EQ(m[1].date, (2000 - 1980) << 9 | 1 << 5 | 1);
    EXPECT_EQ(m[1].time, 1);  // 2 seconds
    EXPECT_EQ(m[0].method, 0);
    EXPECT_EQ(m[1].method, 0);  // random data is stored
    EXPECT_EQ(m[2].method, 8);
    EXPECT_EQ(m[3].attr, 0x21u);  // read-only kept
    EXPECT_EQ(m[2].attr, 0x20u);
    // The packed files stay where they were.
    EXPECT_TRUE(ReadFile(Path("readme.txt")) == text);
    // Info-ZIP extracts every member byte for byte.
    if (!support::HaveProgram("unzip")) GTEST_SKIP() << "unzip absent";
    ASSERT_EQ(Shell("cd " + Quote(dir_.path()) + " && mkdir X && cd X && unzip -q ../NEW.ZIP", &out), 0) << out;
    EXPECT_TRUE(ReadFile(Path("X/README.TXT")) == text);
    EXPECT_TRUE(ReadFile(Path("X/NOISE.BIN")) == noise);
    EXPECT_EQ(Shell("unzip -t " + Quote(Path("NEW.ZIP")), &out), 0) << out;
    for (const char* sz : {"7zz", "7z"})
        if (support::HaveProgram(sz)) {
            EXPECT_EQ(Shell(std::string(sz) + " t " + Quote(Path("NEW.ZIP")), &out), 0) << out;
        }
}

TEST_F(Pkzip, NeverPacksTheArchiveIntoItself) {
    Put("A.TXT", Words(1000, 4));
    std::string out;
    ASSERT_EQ(Run("-aex OUT.ZIP *.*", out), 0) << out;
    Put("B.TXT", Words(2000, 5));
    ASSERT_EQ(Run("-aex out *.*", out), 0) << out;  // the extension is added, the case folded
    std::vector<Member> m = Members(ReadFile(Path("OUT.ZIP")));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "A.TXT");
    EXPECT_EQ(m[1].name, "B.TXT");
}

TEST_F(Pkzip, SpecsSelectAndTheDefaultIsEverything) {
    Put("A.TXT", Words(100, 6));
    Put("B.DOC", Words(100, 7));
    Put("C.TXT", Words(100, 8));
    std::string out;
    ASSERT_EQ(Run("-a T1 *.TXT", out), 0) << out;
    ASSERT_EQ(Run("-a T2", out), 0) << out;
    std::vector<Member> t1 = Members(ReadFile(Path("T1.ZIP"))), t2 = Members(ReadFile(Path("T2.ZIP")));
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1[1].name, "C.TXT");
    EXPECT_EQ(t2.size(), 4u);  // T1.ZIP is a file like any other
}

TEST_F(Pkzip, NothingToDoMakesNoArchive) {
    std::string out;
    EXPECT_EQ(Run("-aex NEW *.*", out), 12) << out;
    Put("A.TXT", Words(100, 9));
    EXPECT_EQ(Run("-aex NEW *.DOC", out), 12) << out;
    EXPECT_FALSE(Exists("NEW.ZIP"));
}

TEST_F(Pkzip, OptionSpellings) {
    Put("A.TXT", Words(5000, 10));
    struct Case {
        const char* tail;
        int code;
    } cases[] = {
        {"-aex Z *.*", 0}, {"-a -ex Z *.*", 0}, {"-AEX Z", 0}, {"-aen Z *.*", 0}, {"-es Z *.*", 0},
        {"-exa Z", 0},     {"-a Z", 0},         {"/aex Z", 0}, {"", 16},          {"-aex", 16},
        {"-x Z *.*", 16},  {"-ax Z", 16},       {"-e Z", 16},  {"-aexx Z", 16},   {"-aa Z", 16},
        {"-eb Z", 16},     {"-aex Z -es", 16},  {"- Z", 16},    {"-aex -rp Z", 0}, {"-rpaex Z", 0},
        {"-r -p Z", 0},    {"-rr Z", 16},       {"-pp Z", 16},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Run(c.tail, out), c.code) << c.tail << "\n" << out;
        if (c.code == 16) {
            EXPECT_NE(out.find("Usage: pkzip"), std::string::npos) << c.tail;
        }
        if (c.code == 0) {
            EXPECT_TRUE(Exists("Z.ZIP")) << c.tail;
        }
        Shell("rm -f " + Quote(Path("Z.ZIP")));
    }
}

// -r and -p: a tree packed with the paths relative to the current folder,
// each folder that gives no file as a folder entry, what DOS cannot name left
// out; Info-ZIP and 7-Zip read the same paths back.
TEST_F(Pkzip, RecursesIntoSubfoldersWithTheirPaths) {
    for (const char* d : {"GAME", "GAME/DATA", "GAME/DATA/LEVELS", "GAME/SAVES", "docs", "docs/Old", "a long folder",
                          ".git", "EMPTY"})
        mkdir(Path(d).c_str(), 0755);
    Put("READ.ME", Words(500, 20));
    Put("GAME/GAME.EXE", RandomBytes(3000, 21), 946684800);
    Put("GAME/DATA/LEVELS/L1.DAT", Words(2000, 22));
    Put("docs/read.me", Words(800, 23));
    Put("docs/Old/.hidden", Words(10, 24));  // no DOS file: its folder is stored as a folder
    Put("a long folder/X.TXT", Words(10, 25));
    Put(".git/CONFIG", Words(10, 26));
    Shell("touch -d @946684800 " + Quote(Path("EMPTY")));
    // Links back up the tree are walked once.
    ASSERT_EQ(symlink("..", Path("GAME/DATA/UP").c_str()), 0);
    ASSERT_EQ(symlink("../../GAME", Path("GAME/SAVES/LOOP").c_str()), 0);
    std::string out;
    ASSERT_EQ(Run("-aex -rp NEW.ZIP *.*", out), 0) << out;
    Bytes zip = ReadFile(Path("NEW.ZIP"));
    codec::Status st = zipenc::CheckArchive(zip.data(), zip.size());
    ASSERT_TRUE(st.ok()) << st.text;
    std::vector<std::string> names;
    for (const Member& m : Members(zip)) names.push_back(m.name);
    const std::vector<std::string> expected = {"READ.ME",          "DOCS/READ.ME",          "DOCS/OLD/",
                                               "EMPTY/",           "GAME/GAME.EXE",         "GAME/DATA/LEVELS/L1.DAT",
                                               "GAME/SAVES/"};
    EXPECT_EQ(names, expected) << out;
    std::vector<Member> m = Members(zip);
    EXPECT_EQ(m[3].attr, 0x10u);  // a folder entry: no data, the directory attribute
    EXPECT_EQ(m[3].size, 0u);
    EXPECT_EQ(m[3].date, (2000 - 1980) << 9 | 1 << 5 | 1);
    EXPECT_NE(out.find("  Adding: GAME/DATA/LEVELS/L1.DAT  Deflating ("), std::string::npos) << out;
    EXPECT_NE(out.find("  Adding: EMPTY/\n"), std::string::npos) << out;

    // -r alone takes the same files under their names, and -p alone keeps the pattern's folder.
    ASSERT_EQ(Run("-aex -r FLAT.ZIP *.EXE", out), 0) << out;
    ASSERT_EQ(Members(ReadFile(Path("FLAT.ZIP"))).size(), 1u);
    EXPECT_EQ(Members(ReadFile(Path("FLAT.ZIP")))[0].name, "GAME.EXE");
    ASSERT_EQ(Run("-aex -p ONE.ZIP " + Quote("GAME\\DATA\\LEVELS\\*.*"), out), 0) << out;
    EXPECT_EQ(Members(ReadFile(Path("ONE.ZIP")))[0].name, "GAME/DATA/LEVELS/L1.DAT");

    if (!support::HaveProgram("unzip")) GTEST_SKIP() << "unzip absent";
    EXPECT_EQ(Shell("unzip -tqq " + Quote(Path("NEW.ZIP")), &out), 0) << out;
    ASSERT_EQ(Shell("unzip -Z1 " + Quote(Path("NEW.ZIP")), &out), 0);
    std::string listed;
    for (const std::string& n : expected) listed += n + "\n";
    EXPECT_EQ(out, listed);
    for (const char* sz : {"7zz", "7z"})
        if (support::HaveProgram(sz)) {
            EXPECT_EQ(Shell(std::string(sz) + " t " + Quote(Path("NEW.ZIP")), &out), 0) << out;
            EXPECT_NE(out.find("Folders: 3"), std::string::npos) << out;
            EXPECT_NE(out.find("Files: 4"), std::string::npos) << out;
            break;
        }
}

// What -r and -p cannot store as asked makes no archive.
TEST_F(Pkzip, PathsThatCannotBeStoredMakeNoArchive) {
    mkdir(Path("SUB").c_str(), 0755);
    Put("A.TXT", Words(100, 30));
    Put("SUB/A.TXT", Words(100, 31));
    std::string out;
    EXPECT_EQ(Run("-aex -r NEW.ZIP *.*", out), 16);
    EXPECT_EQ(out, "PKZIP: A.TXT and SUB\\A.TXT would be stored under one name; no archive made\n");
    EXPECT_EQ(Run("-aex NEW.ZIP " + Quote("SUB\\*.*") + " *.*", out), 16);
    EXPECT_EQ(Run("-aex -p NEW.ZIP " + Quote("..\\*.*"), out), 16);
    EXPECT_EQ(out, "PKZIP: ..\\*.*: a path with an empty part, '.' or '..' cannot be stored; no archive made\n");
    EXPECT_FALSE(Exists("NEW.ZIP"));
    // The same file matched twice is one member.
    ASSERT_EQ(Run("-aex -rp NEW.ZIP *.* " + Quote("SUB\\*.*"), out), 0) << out;
    EXPECT_EQ(Members(ReadFile(Path("NEW.ZIP"))).size(), 2u);
}

// An archive name with a wildcard is no name DOS could make: nothing is made,
// not even a host file of that literal name.
TEST_F(Pkzip, AWildcardArchiveNameMakesNothing) {
    Put("A.TXT", Words(100, 32));
    std::string out;
    EXPECT_EQ(Run("-aex " + Quote("SUB*.*") + " *.*", out), 16);
    EXPECT_EQ(out, "PKZIP: SUB*.*: an archive name cannot hold * or ?; no archive made\n");
    EXPECT_EQ(Run("-aex " + Quote("new?") + " *.*", out), 16);
    EXPECT_EQ(out, "PKZIP: NEW?.ZIP: an archive name cannot hold * or ?; no archive made\n");
    EXPECT_FALSE(Exists("SUB*.*"));
    EXPECT_FALSE(Exists("NEW?.ZIP"));
}

// Both runs at one effort (DOS_LOAD=0: the load of a parallel test run
// would otherwise choose it for each run apart).
TEST_F(Pkzip, SameArchiveForEveryThreadCount) {
    for (int i = 0; i < 12; i++) Put("F" + std::to_string(i) + ".TXT", Words(20000 + 150000 * i, 20 + i));
    std::string out;
    ASSERT_EQ(Run("-aex ONE", out, "DOS_LOAD=0 PKZIP_THREADS=1"), 0) << out;
    ASSERT_EQ(Run("-aex MANY F*.*", out, "DOS_LOAD=0 PKZIP_THREADS=7"), 0) << out;
    EXPECT_TRUE(ReadFile(Path("ONE.ZIP")) == ReadFile(Path("MANY.ZIP")));
}

// Files either side of the archive's write buffer and the check's read
// buffer, stored ones after their deflate data reached the disk, and pieces
// of each kind in one file: unzip and 7-Zip agree, for any thread count.
TEST_F(Pkzip, StreamsFilesOfEverySize) {
    auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"A.TXT", Words((256 << 10) + 1, 50)},
        {"B.BIN", RandomBytes((1 << 20) + 3, 51)},
        {"C.BIN", RandomBytes(5000, 52)},
        {"D.TXT", Words((64 << 10) + 1, 53)},
        {"E.MIX", concat({Words(600000, 54), RandomBytes(400000, 55), Words(300001, 56)})},
        {"F", {}},
    };
    for (const auto& f : files) Put(f.first, f.second);
    std::string out;
    const std::string specs = " *.TXT *.BIN *.MIX F";
    ASSERT_EQ(Run("-aex ONE" + specs, out, "DOS_LOAD=0 PKZIP_THREADS=1"), 0) << out;
    ASSERT_EQ(Run("-aex MANY" + specs, out, "DOS_LOAD=0 PKZIP_THREADS=5"), 0) << out;
    EXPECT_NE(out.find("Adding: B.BIN  Storing, done."), std::string::npos) << out;
    EXPECT_NE(out.find("Adding: E.MIX  Deflating ("), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Path("ONE.ZIP")) == ReadFile(Path("MANY.ZIP")));
    if (!support::HaveProgram("unzip")) GTEST_SKIP() << "unzip absent";
    EXPECT_EQ(Shell("unzip -t " + Quote(Path("MANY.ZIP")), &out), 0) << out;
    for (const char* sz : {"7zz", "7z"})
        if (support::HaveProgram(sz)) {
            EXPECT_EQ(Shell(std::string(sz) + " t " + Quote(Path("MANY.ZIP")), &out), 0) << out;
        }
    ASSERT_EQ(Shell("cd " + Quote(dir_.path()) + " && mkdir X && cd X && unzip -q ../MANY.ZIP", &out), 0) << out;
    for (const auto& f : files) EXPECT_TRUE(ReadFile(Path("X/" + f.first)) == f.second) << f.first;
}

// A CPU quota of two processors, in a private mount namespace over a cgroup
// tree of our own, gives the archive that two processors of affinity give;
// with no quota there, the whole machine's effort comes back.
TEST_F(Pkzip, CpuQuotaChoosesTheEffortAsAffinityDoes) {
    for (int i = 0; i < 3; i++) Put("F" + std::to_string(i) + ".TXT", Words(200000, 40 + i));
    std::string out;
    if (Shell("taskset -c 0,1 true") != 0) GTEST_SKIP() << "fewer than two processors";
    // DOS_LOAD=0: a machine as busy as a parallel test run counts as idle here.
    ASSERT_EQ(Run("-aex PAIR F*.*", out, "DOS_LOAD=0 taskset -c 0,1"), 0) << out;
    // `max` as cpu.max says it ("max 100000" for none); v1's files say the same.
    auto quota = [](const std::string& max) {
        std::string v1 = max.compare(0, 4, "max ") == 0 ? "-1" : max.substr(0, max.find(' '));
        std::string fake = "mount -t tmpfs none /sys/fs/cgroup && mkdir /sys/fs/cgroup/cpu && echo '" + max +
                           "' > /sys/fs/cgroup/cpu.max && echo " + v1 +
                           " > /sys/fs/cgroup/cpu/cpu.cfs_quota_us"
                           " && echo 100000 > /sys/fs/cgroup/cpu/cpu.cfs_period_us && exec \"$@\"";
        return std::string(getuid() == 0 ? "unshare -m" : "unshare -rm") + " sh -c " + Quote(fake) + " sh";
    };
    if (Shell(quota("max 100000") + " true") != 0) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(Run("-aex QUOTA F*.*", out, "DOS_LOAD=0 " + quota("200000 100000")), 0) << out;
    EXPECT_TRUE(ReadFile(Path("QUOTA.ZIP")) == ReadFile(Path("PAIR.ZIP")));
    if (Shell("taskset -c 0-3 true") == 0) {
        ASSERT_EQ(Run("-aex ALL F*.*", out, "DOS_LOAD=0 " + quota("max 100000")), 0) << out;
        EXPECT_FALSE(ReadFile(Path("ALL.ZIP")) == ReadFile(Path("PAIR.ZIP")));
    }
}

// Processors that other work keeps busy count as taken: on a machine loaded
// past its size every processor packs as one would, and idle, they do not.
TEST_F(Pkzip, BusyProcessorsChooseTheEffortOfFewer) {
    for (int i = 0; i < 3; i++) Put("F" + std::to_string(i) + ".TXT", Words(200000, 60 + i));
    std::string out;
    ASSERT_EQ(Run("-aex ONE F*.*", out, "taskset -c 0"), 0) << out;
    ASSERT_EQ(Run("-aex BUSY F*.*", out, "DOS_LOAD=100000"), 0) << out;
    EXPECT_TRUE(ReadFile(Path("BUSY.ZIP")) == ReadFile(Path("ONE.ZIP")));
    if (Shell("taskset -c 0-3 true") != 0) GTEST_SKIP() << "fewer than four processors";
    ASSERT_EQ(Run("-aex IDLE F*.*", out, "DOS_LOAD=0"), 0) << out;
    EXPECT_FALSE(ReadFile(Path("IDLE.ZIP")) == ReadFile(Path("ONE.ZIP")));
}

// An existing file of the archive's name is replaced only by an archive that
// holds every member it held: packing the same files again refreshes it, but
// a file that is no ZIP archive, or an archive with a member the new one would
// not hold, stays as it was.
TEST_F(Pkzip, AnOldFileIsReplacedOnlyByAnArchiveHoldingAllItHeld) {
    Put("A.TXT", Words(500, 14));
    Put("B.TXT", Words(500, 15));
    std::string out;
    ASSERT_EQ(Run("-aex BOTH *.TXT", out), 0) << out;
    Put("A.TXT", Words(600, 16));
    EXPECT_EQ(Run("-aex BOTH *.TXT", out), 0) << out;  // refreshed
    EXPECT_EQ(Members(ReadFile(Path("BOTH.ZIP"))).size(), 2u);
    const Bytes both = ReadFile(Path("BOTH.ZIP"));
    EXPECT_EQ(Run("-aex BOTH A.TXT", out), 15) << out;
    EXPECT_NE(out.find("PKZIP: BOTH.ZIP holds B.TXT, which the new archive would not; not written over"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ReadFile(Path("BOTH.ZIP")) == both);
    // Nor does it hold an archive comment (a BBS advert, say).
    Bytes commented = both;
    commented[commented.size() - 2] = 3;  // the end record's comment length
    for (char c : std::string("BBS")) commented.push_back(uint8_t(c));
    WriteFile(Path("BOTH.ZIP"), commented);
    EXPECT_EQ(Run("-aex BOTH *.TXT", out), 15) << out;
    EXPECT_NE(out.find("PKZIP: BOTH.ZIP holds an archive comment, which the new archive would not"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ReadFile(Path("BOTH.ZIP")) == commented);

    const Bytes note = Words(50, 17);
    Put("NOTE.TXT", note);
    EXPECT_EQ(Run("-aex NOTE.TXT A.TXT", out), 15) << out;
    EXPECT_NE(out.find("PKZIP: NOTE.TXT is no ZIP archive"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Path("NOTE.TXT")) == note);
}

// Nor an archive with a volume label, which no unpacker writes as a file, or
// with names that other readers show otherwise than the DOS names it stores.
TEST_F(Pkzip, AnOldArchiveWithMoreThanItsMembersIsNotWrittenOver) {
    const struct {
        const char* fixture;
        std::string holds;
    } cases[] = {
        {"volume-label.zip", "a volume label"},
        {"names-utf8-flag.zip", "member names in UTF-8 (such as CAF\xC3\x89.TXT)"},
        {"names-unix-latin1.zip", "member names from another system (such as CAF\xE2\x95\x94.TXT)"},
    };
    Put("A.TXT", Words(100, 19));
    Put("B.TXT", Words(100, 20));
    for (const auto& c : cases) {
        const Bytes old = ReadFile(std::string(FIXTURE_DIR) + "/zip/" + c.fixture);
        WriteFile(Path("DISK.ZIP"), old);
        std::string out;
        EXPECT_EQ(Run("-aex DISK *.TXT", out), 15) << c.fixture << out;
        EXPECT_NE(out.find("PKZIP: DISK.ZIP holds " + c.holds + ", which the new archive would not"),
                  std::string::npos)
            << c.fixture << out;
        EXPECT_TRUE(ReadFile(Path("DISK.ZIP")) == old) << c.fixture;
    }
}

// Outside every drive there is no DOS directory to pack: said so, as the
// unpackers say it, rather than that no file matched.
TEST_F(Pkzip, AWorkingDirectoryOnNoDriveIsSaidSo) {
    Put("A.TXT", Words(100, 18));
    std::string out;
    EXPECT_EQ(Run("-aex NEW *.*", out, "DOS_DRIVES=C=/nonexistent"), 16) << out;
    EXPECT_NE(out.find("PKZIP: The current directory " + dir_.path() + " is on no drive of DOS_DRIVES."),
              std::string::npos)
        << out;
    EXPECT_FALSE(Exists("NEW.ZIP"));
}

TEST_F(Pkzip, ReadOnlyArchiveIsRefusedAndKept) {
    Put("A.TXT", Words(100, 11));
    Put("OLD.ZIP", Bytes{'o', 'l', 'd'});
    chmod(Path("OLD.ZIP").c_str(), 0444);
    std::string out;
    EXPECT_EQ(Run("-aex OLD *.TXT", out), 15) << out;
    EXPECT_TRUE(ReadFile(Path("OLD.ZIP")) == (Bytes{'o', 'l', 'd'}));
}

// A full disk is code 14 whether no file can be made there (no inode left)
// or the archive's bytes do not fit; nothing is left behind either way.
TEST_F(Pkzip, AFullDiskIsCode14) {
    Put("A.TXT", Words(100, 12));
    Put("NOISE.BIN", RandomBytes(300000, 13));
    for (const char* options : {"size=4m,nr_inodes=1", "size=64k"}) {
        SCOPED_TRACE(options);
        Shell("mkdir -p " + Quote(Path("FULL")));
        if (Shell("mount -t tmpfs -o " + std::string(options) + " tmpfs " + Quote(Path("FULL")) + " 2>/dev/null") != 0)
            GTEST_SKIP() << "cannot mount a small file system here";
        std::string out;
        int code = Run("-aex FULL\\\\NEW *.*", out);
        std::string left;
        Shell("ls -A " + Quote(Path("FULL")), &left);
        Shell("umount " + Quote(Path("FULL")));
        EXPECT_EQ(code, 14) << out;
        EXPECT_EQ(left, "");
    }
}

}  // namespace
