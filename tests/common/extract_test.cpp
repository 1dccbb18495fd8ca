#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "archivers/common/extract.h"
#include "dos/batch.h"
#include "dos/dos.h"
#include "support/snapshot.h"
#include "support/streams.h"
#include "support/temp_drive.h"
#include "tests/arc/arc_fixture.h"

using support::TempDrive;
using support::Snapshot;
using support::TreeSnapshot;

namespace {

TEST(MemberNames, UnsafeNamesAreRefusedWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"readme.txt", ""},
        {"SUB/A.TXT", "has a directory part"},
        {"SUB\\A.TXT", "has a directory part"},
        {"../A.TXT", "has a '..' part"},
        {"..", "has a '..' part"},
        {"C:A.TXT", "has a drive"},
        {"/ETC/X", "has a directory part"},
        {"LONGFILENAME.TXT", "is not a valid DOS 8.3 name"},
        {"A B.TXT", "is not a valid DOS 8.3 name"},
        {"", "has an empty name"},
        {"CON", "is a DOS device name"},
        {"nul.txt", "is a DOS device name"},
        {"Lpt1.Doc", "is a DOS device name"},
        {"CLOCK$", "is a DOS device name"},
        {"AUX.", "is not a valid DOS 8.3 name"},
        {"COM5", ""},
        {"CONFIG.SYS", ""},
    };
    for (auto& c : cases) {
        std::string dosName, reason;
        bool ok = archiver::CheckMemberName(c.first, dosName, reason);
        EXPECT_EQ(ok, !*c.second) << c.first;
        if (!ok) {
            EXPECT_EQ(reason, c.second) << c.first;
        }
    }
    std::vector<std::string> dosNames;
    size_t bad = 0;
    std::string msg;
    EXPECT_FALSE(archiver::CheckMemberNames({"a.txt", "B.TXT", "A.TXT"}, dosNames, bad, msg));
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(msg, "A.TXT: collides with a.txt");
    EXPECT_TRUE(archiver::CheckMemberNames({"a.txt", "b.txt"}, dosNames, bad, msg));
    EXPECT_EQ(dosNames, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // An entry marked as a directory, with or without a slash, is no file.
    std::vector<uint8_t> attrs = {dos::kArchive, dos::kDirectory};
    EXPECT_FALSE(archiver::CheckMemberNames({"a.txt", "SUB"}, dosNames, bad, msg, &attrs));
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(msg, "SUB: is a directory");
    EXPECT_FALSE(archiver::CheckMemberNames({"SUB/"}, dosNames, bad, msg));
    EXPECT_EQ(msg, "SUB/: has a directory part");
}

// With folders restored: every level checked, the reason naming the level.
TEST(MemberPaths, EachPathAndTheTreeTheyMake) {
    const std::pair<const char*, const char*> one[] = {
        {"sub/deep/a.txt", ""},
        {"SUB\\A.TXT", ""},
        {"sub/", ""},
        {"../A.TXT", "has a '..' part"},
        {"SUB/../../A.TXT", "has a '..' part"},
        {"/ETC/PASSWD", "has an absolute path"},
        {"\\DOS\\A.TXT", "has an absolute path"},
        {"C:SUB/A.TXT", "has a drive"},
        {"longfolder/a.txt", "its part longfolder is not a valid DOS 8.3 name"},
        {"sub/longfilename.txt", "its part longfilename.txt is not a valid DOS 8.3 name"},
        {"SUB//A.TXT", "has an empty part"},
        {"./A.TXT", "its part . is not a valid DOS 8.3 name"},
        {"con/a.txt", "its part con is a DOS device name"},
        {"SUB/NUL.TXT", "its part NUL.TXT is a DOS device name"},
        {"LONGFILENAME.TXT", "is not a valid DOS 8.3 name"},
        {"CON", "is a DOS device name"},
        {"", "has an empty name"},
    };
    std::vector<archiver::MemberPlace> places;
    size_t bad = 0;
    std::string msg;
    for (auto& c : one) {
        bool ok = archiver::CheckMemberPaths({c.first}, {dos::kArchive}, places, bad, msg);
        EXPECT_EQ(ok, !*c.second) << c.first;
        if (!ok) {
            EXPECT_EQ(msg, std::string(c.first) + ": " + c.second);
        }
    }
    ASSERT_TRUE(archiver::CheckMemberPaths({"sub/deep/a.txt", "Empty/", "DATA"}, {0, 0, dos::kDirectory}, places,
                                           bad, msg));
    EXPECT_EQ(places[0].path, "SUB\\DEEP\\A.TXT");
    EXPECT_FALSE(places[0].folder);
    EXPECT_EQ(places[1].path, "EMPTY");
    EXPECT_TRUE(places[1].folder);
    EXPECT_TRUE(places[2].folder);  // marked as a directory, no slash

    struct Tree {
        std::vector<std::string> names;
        size_t bad;  // names.size(): accepted
        const char* message;
    } trees[] = {
        {{"A", "A/B.TXT"}, 1, "A/B.TXT: lands inside the file A"},
        {{"X/Y/Z.TXT", "x\\y"}, 0, "X/Y/Z.TXT: lands inside the file x\\y"},
        {{"A/", "a"}, 0, "A/: collides with a"},
        {{"SUB/A.TXT", "sub\\a.txt"}, 1, "sub\\a.txt: collides with SUB/A.TXT"},
        {{"SUB/A.TXT", "SUB/", "sub/"}, 3, ""},     // a folder named twice is one folder
        {{"DOCS/READ.ME", "READ.ME", "X/DOCS"}, 3, ""},  // one name in different places
    };
    for (const Tree& t : trees) {
        bool ok = archiver::CheckMemberPaths(t.names, {}, places, bad, msg);
        EXPECT_EQ(ok, t.bad == t.names.size()) << t.names[0];
        if (!ok) {
            EXPECT_EQ(bad, t.bad);
            EXPECT_EQ(msg, t.message);
        }
    }
}

// Wildcards match as the pattern names them (or as whole paths); a name
// without an extension tries the tool's extensions in turn, then itself.
TEST(FindArchives, MatchesAndCandidatesInTheirOrder) {
    TempDrive t;
    t.File("A.ARC"), t.File("A.PAK"), t.File("B"), t.File("D/C.ARC");
    std::string ambiguous;
    using List = std::vector<std::string>;
    EXPECT_EQ(archiver::FindArchives("A", {".PAK", ".ARC"}, false, ambiguous), List{"C:\\A.PAK"});
    EXPECT_EQ(archiver::FindArchives("A", {".ARC"}, false, ambiguous), List{"C:\\A.ARC"});
    EXPECT_EQ(archiver::FindArchives("B", {".ARC"}, false, ambiguous), List{"C:\\B"});
    EXPECT_EQ(archiver::FindArchives("D:*.ARC", {}, false, ambiguous), List{"D:C.ARC"});
    EXPECT_EQ(archiver::FindArchives("D:*.ARC", {}, true, ambiguous), List{"D:\\C.ARC"});
    EXPECT_EQ(archiver::FindArchives("NONE", {".ARC"}, false, ambiguous), List{});
    EXPECT_EQ(ambiguous, "");
}

// Every member streamed and committed, or the folder as it was, with the
// step and the member it stopped at.
TEST(ExtractAll, StopsAtTheFirstFailureAndSaysWhere) {
    arctest::FakeMember dated = arctest::Stored("A.TXT", "first member"), undated = arctest::Stored("B.TXT", "second");
    undated.date = undated.time = 0;
    const support::Bytes archive = arctest::Archive({dated, undated});
    support::Bytes spoilt = archive;
    spoilt[archive.size() - 3] ^= 1;  // in the second member's data
    struct Case {
        const char* label;
        const support::Bytes& bytes;
        uint64_t failFrom;      // the device fails from here on
        bool readOnlyInTheWay;  // a read-only B.TXT already there
        archiver::ExtractStop::Step step;
        size_t item;
        codec::Code code;
        int error;
    } cases[] = {
        {"whole", archive, support::FailingInput::kEnd, false, archiver::ExtractStop::kDone, 1, codec::Code::kOk, 0},
        {"bad CRC", spoilt, support::FailingInput::kEnd, false, archiver::ExtractStop::kMember, 1,
         codec::Code::kBadCrc, 0},
        {"device fails", archive, archive.size() - 3, false, archiver::ExtractStop::kMember, 1,
         codec::Code::kReadError, 0},
        {"read-only file", archive, support::FailingInput::kEnd, true, archiver::ExtractStop::kBegin, 1,
         codec::Code::kOk, dos::kAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDrive t;
        if (c.readOnlyInTheWay) t.File("B.TXT", "old"), t.ReadOnly("B.TXT");
        auto before = Snapshot(t.root());
        codec::MemoryInput whole(c.bytes.data(), c.bytes.size());
        codec::Listing listing;
        ASSERT_TRUE(codec::List(codec::Format::kArc, whole, listing).ok());
        std::vector<archiver::ExtractItem> items;
        for (const codec::Member& m : listing.members) items.push_back({&m, m.name, dos::kArchive});
        support::FailingInput in(c.bytes, c.failFrom);
        auto today = [] {
            dos::DateTime now = dos::Now();
            return dos::PackDate(now.year, now.month, now.day);
        };
        uint16_t dayBefore = today();
        archiver::ExtractStop stop;
        {
            archiver::Extraction x;
            ASSERT_EQ(x.Begin(""), 0);
            stop = archiver::ExtractAll(x, codec::Format::kArc, in, items);
        }
        EXPECT_EQ(stop.step, c.step);
        EXPECT_EQ(stop.item, c.item);
        EXPECT_EQ(stop.status.code, c.code);
        EXPECT_EQ(stop.error, c.error);
        if (!stop.ok()) {
            EXPECT_EQ(Snapshot(t.root()), before);
            continue;
        }
        EXPECT_EQ(support::ReadText(t.Host("A.TXT")), "first member");
        EXPECT_EQ(support::ReadText(t.Host("B.TXT")), "second");
        uint16_t date, time;
        ASSERT_EQ(dos::GetFileStamp("A.TXT", date, time), 0);
        EXPECT_EQ(date, dated.date);
        ASSERT_EQ(dos::GetFileStamp("B.TXT", date, time), 0);  // none stored: today's
        EXPECT_TRUE(date == dayBefore || date == today()) << date;
    }
}

int CountVisible() {
    dos::DirSearch s;
    int n = 0;
    for (int e = s.First("*.*", 0); e == 0; e = s.Next()) ++n;
    return n;
}

TEST(Extraction, AllOrNothing) {
    TempDrive t;
    const uint8_t data[] = {'h', 'i'};
    {
        archiver::Extraction x;
        ASSERT_EQ(x.Begin(""), 0);
        ASSERT_EQ(x.Add("A.TXT", data, 2, dos::PackDate(1991, 3, 4), 0, 0), 0);
        ASSERT_EQ(x.Add("B.TXT", data, 2, dos::PackDate(1991, 3, 4), 0, dos::kReadOnly), 0);
        EXPECT_EQ(CountVisible(), 0);
    }  // abandoned: nothing stays
    EXPECT_EQ(CountVisible(), 0);
    {
        archiver::Extraction x;
        ASSERT_EQ(x.Begin("C:\\"), 0);
        ASSERT_EQ(x.Add("A.TXT", data, 2, dos::PackDate(1991, 3, 4), 0, 0), 0);
        ASSERT_EQ(x.Add("B.TXT", data, 0, dos::PackDate(1991, 3, 4), 0, dos::kReadOnly), 0);
        ASSERT_EQ(x.Commit(), 0);
    }
    EXPECT_EQ(CountVisible(), 2);
    uint8_t attr;
    ASSERT_EQ(dos::GetAttributes("B.TXT", attr), 0);
    EXPECT_TRUE(attr & dos::kReadOnly);
    uint16_t date, time;
    ASSERT_EQ(dos::GetFileStamp("A.TXT", date, time), 0);
    EXPECT_EQ(date, dos::PackDate(1991, 3, 4));
    {
        // A read-only file in the way: nothing is replaced.
        archiver::Extraction x;
        ASSERT_EQ(x.Begin(""), 0);
        ASSERT_EQ(x.Add("A.TXT", data, 1, 0, 0, 0), 0);
        EXPECT_EQ(x.Add("B.TXT", data, 1, 0, 0, 0), dos::kAccessDenied);
    }
    int64_t size;
    ASSERT_EQ(dos::FileSize("A.TXT", size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(CountVisible(), 2);
    archiver::Extraction x;
    EXPECT_EQ(x.Begin("C:\\NOWHERE"), dos::kPathNotFound);
}

// Writes of every size, small ones gathered and big ones passed through,
// arrive in order and whole.
TEST(Extraction, MemberOutputKeepsEveryByteInOrder) {
    TempDrive t;
    std::string want;
    archiver::Extraction x;
    ASSERT_EQ(x.Begin(""), 0);
    ASSERT_EQ(x.BeginMember("M.DAT"), 0);
    const size_t pieces[] = {1, 7, 65535, 1, 65536, 3, 65537, 0, 200001, 65535, 2};
    for (size_t i = 0; i < sizeof pieces / sizeof *pieces; ++i) {
        std::string piece(pieces[i], '\0');
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = char((want.size() + k) * 131 + i);
        ASSERT_TRUE(x.MemberOutput().Write(piece.data(), piece.size()));
        want += piece;
    }
    EXPECT_EQ(x.MemberSize(), want.size());
    ASSERT_EQ(x.EndMember(0, 0, 0), 0);
    ASSERT_EQ(x.Commit(), 0);
    EXPECT_EQ(Snapshot(t.root())["M.DAT"], "mode 420:" + want);
}

// A member that cannot be written whole (here: past the file-size limit, as
// a full disk) fails at EndMember with disk full, and nothing stays.
TEST(Extraction, AWriteErrorIsDiskFullAndLeavesNothing) {
    TempDrive t;
    t.File("KEEP.DOC", "unrelated");
    const auto before = Snapshot(t.root());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(9);
        archiver::Extraction x;
        if (x.Begin("") != 0 || x.BeginMember("BIG.DAT") != 0) _exit(1);
        std::string data(300000, 'b');
        bool written = x.MemberOutput().Write(data.data(), data.size());
        int e = x.EndMember(0, 0, 0);
        x.Abort();
        _exit(!written && e == dos::kDiskFull ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Snapshot(t.root()), before);
}

// A write that fails once, on a device that then takes bytes again (here the
// file-size limit is lifted), still fails the member: every later write is
// refused, EndMember gives disk full, and nothing stays.
TEST(Extraction, AWriteErrorStaysAfterTheDeviceRecovers) {
    TempDrive t;
    t.File("KEEP.DOC", "unrelated");
    const auto before = Snapshot(t.root());
    // 500: the flush of the gathered bytes fails; 100000: the big write passed through.
    for (rlim_t limit : {rlim_t(500), rlim_t(100000)}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit was;
            if (getrlimit(RLIMIT_FSIZE, &was) != 0) _exit(9);
            struct rlimit lim = {limit, was.rlim_max};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(9);
            archiver::Extraction x;
            if (x.Begin("") != 0 || x.BeginMember("BIG.DAT") != 0) _exit(1);
            std::string small(1000, 's'), big(300000, 'b');
            if (!x.MemberOutput().Write(small.data(), small.size())) _exit(3);
            bool failed = !x.MemberOutput().Write(big.data(), big.size());
            if (setrlimit(RLIMIT_FSIZE, &was) != 0) _exit(9);
            bool later = x.MemberOutput().Write(small.data(), small.size());
            later |= x.MemberOutput().Write(big.data(), big.size());
            int e = x.EndMember(0, 0, 0);
            x.Abort();
            _exit(failed && !later && e == dos::kDiskFull ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << limit;
        EXPECT_EQ(WEXITSTATUS(status), 0) << limit;
        EXPECT_EQ(Snapshot(t.root()), before) << limit;
    }
}

// Four members, two of which replace files of the folder (one under a host
// name in another case), written but not yet committed.
void Prepare(archiver::Extraction& x) {
    ASSERT_EQ(x.Begin(""), 0);
    const char* names[] = {"A.TXT", "B.TXT", "C.TXT", "D.TXT"};
    for (const char* n : names) {
        ASSERT_EQ(x.BeginMember(n), 0);
        std::string data = std::string("new ") + n;
        ASSERT_TRUE(x.MemberOutput().Write(data.data(), data.size()));
        ASSERT_EQ(x.EndMember(dos::PackDate(1995, 5, 5), 0, n[0] == 'D' ? dos::kReadOnly : 0), 0);
    }
}

// A target that became read-only, or a folder that took a new member's name,
// after the members were written is refused by the commit, and every file of
// the folder stays as it was.
TEST(Extraction, ATargetThatBecameReadOnlyOrAFolderIsRefusedAtTheCommit) {
    const struct {
        const char* what;
        void (*change)(const TempDrive&);
        int error;
    } cases[] = {
        {"read-only", [](const TempDrive& t) { chmod(t.Host("A.TXT").c_str(), 0444); }, dos::kAccessDenied},
        {"a folder", [](const TempDrive& t) { t.Dir("D.TXT"); }, 0},
    };
    for (const auto& c : cases) {
        TempDrive t;
        t.File("A.TXT", "the user's A");
        t.File("c.txt", "the user's c");
        archiver::Extraction x;
        Prepare(x);
        c.change(t);
        // What the user sees: the members' temporaries go with the failure.
        auto before = Snapshot(t.root());
        for (auto it = before.begin(); it != before.end();)
            it = it->first.rfind(".dos-", 0) == 0 ? before.erase(it) : std::next(it);
        int e = x.Commit();
        if (c.error) EXPECT_EQ(e, c.error) << c.what;
        else EXPECT_NE(e, 0) << c.what;
        EXPECT_EQ(Snapshot(t.root()), before) << c.what;
    }
}

TEST(Extraction, AFailedRenameAnywhereInTheCommitLeavesTheFolderAsItWas) {
    TempDrive t;
    t.File("A.TXT", "the user's A");
    t.File("c.txt", "the user's c");
    t.File("KEEP.DOC", "unrelated");
    const auto before = Snapshot(t.root());
    // Two renames for each replaced file (aside, then in place), one for each new one.
    for (int n = 1; n <= 6; ++n) {
        archiver::Extraction x;
        Prepare(x);
        dos::FailRenameForTesting(n);
        EXPECT_NE(x.Commit(), 0) << "rename " << n;
        dos::FailRenameForTesting(0);
        EXPECT_EQ(Snapshot(t.root()), before) << "rename " << n;
    }
    archiver::Extraction x;
    Prepare(x);
    ASSERT_EQ(x.Commit(), 0);
    auto after = Snapshot(t.root());
    EXPECT_EQ(after.size(), 6u);  // with drive D's folder: nothing hidden stays behind
    EXPECT_EQ(after["A.TXT"], "mode 420:new A.TXT");
    EXPECT_EQ(after["c.txt"], "mode 420:new C.TXT");  // keeps its host name
    EXPECT_EQ(after["D.TXT"], "mode 292:new D.TXT");
    EXPECT_EQ(after["KEEP.DOC"], "mode 420:unrelated");
}

// Members in folders, some there already and some to be made: a failure at
// any rename removes every folder the commit made and nothing else.
void PrepareTree(archiver::Extraction& x) {
    ASSERT_EQ(x.Begin(""), 0);
    ASSERT_EQ(x.AddFolder("EMPTY"), 0);
    for (const char* n : {"TOP.TXT", "OLD\\KEEP.TXT", "OLD\\NEW\\DEEP\\X.TXT", "FRESH\\Y.TXT"}) {
        std::string data = std::string("new ") + n;
        ASSERT_EQ(x.Add(n, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, 0, 0), 0) << n;
    }
}

TEST(Extraction, FoldersAreMadeByTheCommitAndGoneAfterAFailure) {
    TempDrive t;
    t.Dir("old");
    t.File("old/KEEP.TXT", "the user's keep");
    t.File("old/MINE.DOC", "unrelated");
    const auto before = TreeSnapshot(t.root());
    // One rename for each new file, two for the one replaced.
    for (int n = 1; n <= 5; ++n) {
        archiver::Extraction x;
        PrepareTree(x);
        EXPECT_EQ(TreeSnapshot(t.root()).count("EMPTY"), 0u);  // no folder before the commit
        dos::FailRenameForTesting(n);
        EXPECT_NE(x.Commit(), 0) << "rename " << n;
        dos::FailRenameForTesting(0);
        EXPECT_EQ(TreeSnapshot(t.root()), before) << "rename " << n;
    }
    {
        archiver::Extraction x;
        PrepareTree(x);
    }  // abandoned
    EXPECT_EQ(TreeSnapshot(t.root()), before);
    archiver::Extraction x;
    PrepareTree(x);
    ASSERT_EQ(x.Commit(), 0);
    auto after = TreeSnapshot(t.root());
    EXPECT_EQ(after["EMPTY"], "dir");
    EXPECT_EQ(after["old/KEEP.TXT"], "mode 420:new OLD\\KEEP.TXT");  // the folder keeps its host name
    EXPECT_EQ(after["old/MINE.DOC"], "mode 420:unrelated");
    EXPECT_EQ(after["old/NEW/DEEP/X.TXT"], "mode 420:new OLD\\NEW\\DEEP\\X.TXT");
    EXPECT_EQ(after["FRESH/Y.TXT"], "mode 420:new FRESH\\Y.TXT");
    EXPECT_EQ(after.size(), before.size() + 7);  // 4 folders, 3 new files: no debris

    // A file where a folder must be, at any level, is refused before anything is written.
    archiver::Extraction y;
    ASSERT_EQ(y.Begin(""), 0);
    EXPECT_EQ(y.AddFolder("TOP.TXT"), dos::kAccessDenied);
    EXPECT_EQ(y.AddFolder("OLD\\MINE.DOC\\SUB"), dos::kAccessDenied);
    EXPECT_EQ(y.BeginMember("TOP.TXT\\A.TXT"), dos::kAccessDenied);
    EXPECT_EQ(y.AddFolder("OLD\\CON"), dos::kAccessDenied);
}

TEST(Extraction, AnImmutableFileInTheWayLeavesEveryFileAsItWas) {
    TempDrive t;
    t.File("A.TXT", "the user's A");
    t.File("C.TXT", "cannot be replaced");
    if (std::system(("chattr +i '" + t.Host("C.TXT") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    const auto before = Snapshot(t.root());
    {
        archiver::Extraction x;
        Prepare(x);
        EXPECT_NE(x.Commit(), 0);
    }
    auto after = Snapshot(t.root());
    std::system(("chattr -i '" + t.Host("C.TXT") + "'").c_str());
    EXPECT_EQ(after, before);
}

TEST(Extraction, ManyMembersFitASmallOpenFileLimit) {
    TempDrive t;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim = {32, 32};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(9);
        archiver::Extraction x;
        if (x.Begin("") != 0) _exit(1);
        // Far more members than descriptors: each temporary is closed when it ends.
        for (int i = 0; i < 200; ++i) {
            std::string name = "F" + std::to_string(i) + ".TXT";
            if (x.Add(name, reinterpret_cast<const uint8_t*>(name.data()), name.size(), 0, 0, 0))
                _exit(2);
        }
        _exit(x.Commit() == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Snapshot(t.root()).size(), 201u);  // and the folder of drive D
}

// The helper extracts A.TXT (replacing the user's), B.TXT and C.TXT and gets a
// signal while writing (n = 0) or at the n-th rename of its commit.
TEST(Extraction, TermHangUpAndBreakLeaveNoDebris) {
    TempDrive t;
    t.File("A.TXT", "the user's A");
    t.File("KEEP.DOC", "unrelated");
    const auto before = Snapshot(t.root());
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        for (int n = 0; n <= 4; ++n) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                execl(SIGNAL_HELPER, SIGNAL_HELPER, std::to_string(sig).c_str(),
                      std::to_string(n).c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << n;
            EXPECT_EQ(Snapshot(t.root()), before) << "signal " << sig << ", rename " << n;
        }
    }
}

// SIGKILL cannot be caught: whatever step of the commit it lands on, every name
// the user had holds a whole file, old or new, and the next run into the
// folder clears what the dead one left.
TEST(Extraction, AKillAtAnyStepOfTheCommitLeavesEveryNameAndTheNextRunClearsUp) {
    TempDrive t;
    const std::string oldA = "the user's A";
    const std::string newA(100000, 'a'), newB(100000, 'b'), newC(100000, 'c');
    auto runHelper = [](int sig, int n) {
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            execl(SIGNAL_HELPER, SIGNAL_HELPER, std::to_string(sig).c_str(),
                  std::to_string(n).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    // A: a link and a rename; B and C: a rename each.
    for (int n = 1; n <= 4; ++n) {
        t.File("A.TXT", oldA);
        unlink(t.Host("B.TXT").c_str());
        unlink(t.Host("C.TXT").c_str());
        int status = runHelper(SIGKILL, n);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n;
        auto killed = Snapshot(t.root());
        const std::string a = killed["A.TXT"].substr(killed["A.TXT"].find(':') + 1);
        EXPECT_EQ(a, n > 2 ? newA : oldA) << "step " << n;  // killed just before step n
        EXPECT_EQ(killed.count("B.TXT"), n > 3 ? 1u : 0u) << "step " << n;
        EXPECT_EQ(killed.count("C.TXT"), 0u) << "step " << n;
        bool hidden = false;
        for (auto& [name, content] : killed) hidden |= name[0] == '.';
        EXPECT_TRUE(hidden) << "step " << n;  // else this kill tested nothing

        // The next run finds the dead one's leftovers first, then does its work.
        status = runHelper(0, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << n;
        auto after = Snapshot(t.root());
        for (auto& [name, content] : after) EXPECT_NE(name[0], '.') << name << ", step " << n;
        EXPECT_EQ(after["A.TXT"], "mode 420:" + newA);
        EXPECT_EQ(after["C.TXT"], "mode 420:" + newC);
    }
}

}  // namespace
