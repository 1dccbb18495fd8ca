// The one writer: what it keeps of the file it replaces, how it meets a second
// writer, and what it does with the leftovers of a process that died.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "dos/batch.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/stamp.h"
#include "support/snapshot.h"
#include "support/temp_drive.h"

using support::TempDrive;
using support::Snapshot;

namespace {

// A process id that is surely gone: a child that has ended and been reaped.
int DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return int(pid);
}

int WriteOne(const std::string& dosPath, const std::string& data, uint8_t attr = 0) {
    dos::AtomicOutput out;
    if (int e = out.Begin(dosPath)) return e;
    if (int e = out.Write(data.data(), data.size())) return e;
    return out.Commit(dos::PackDate(1994, 4, 4), 0, attr);
}

TEST(Writer, AReplacedFileKeepsItsModeOwnerAndGroup) {
    TempDrive t;
    struct Case {
        const char* name;
        mode_t mode;
        uint8_t attr;
        mode_t want;
    } cases[] = {
        {"PRIVATE.ZIP", 0600, 0, 0600},
        {"GROUP.LZH", 0640, 0, 0640},
        {"SHARED.ARC", 0664, 0, 0664},
        {"LOCKED.TXT", 0640, dos::kReadOnly, 0440},  // read-only asked for: only the write bits go
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        t.File(c.name, "old");
        chmod(t.Host(c.name).c_str(), c.mode);
        if (root) {
            ASSERT_EQ(chown(t.Host(c.name).c_str(), 1234, 4321), 0);
        }
        ASSERT_EQ(WriteOne(c.name, "new", c.attr), 0) << c.name;
        struct stat st;
        ASSERT_EQ(stat(t.Host(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want) << c.name;
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u) << c.name;
            EXPECT_EQ(st.st_gid, 4321u) << c.name;
        }
    }
    // A new file gets the usual mode, whatever was replaced before it.
    ASSERT_EQ(WriteOne("FRESH.ZIP", "new"), 0);
    struct stat st;
    ASSERT_EQ(stat(t.Host("FRESH.ZIP").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    if (!root) GTEST_SKIP() << "owner and group checked only as root";
}

TEST(Writer, AFileChangedSinceItWasReadIsNotReplaced) {
    TempDrive t;
    t.File("X.LZH", "what the writer read");
    struct Case {
        const char* what;
        void (*meddle)(const TempDrive&);
    } cases[] = {
        {"rewritten in place", [](const TempDrive& t) { t.File("X.LZH", "another writer's archive"); }},
        {"replaced by another file",
         [](const TempDrive& t) {
             t.File("OTHER", "another writer's archive");
             rename(t.Host("OTHER").c_str(), t.Host("X.LZH").c_str());
         }},
        {"removed", [](const TempDrive& t) { unlink(t.Host("X.LZH").c_str()); }},
    };
    for (const Case& c : cases) {
        t.File("X.LZH", "what the writer read");
        dos::AtomicOutput out;
        ASSERT_EQ(out.Begin("X.LZH"), 0);
        ASSERT_EQ(out.Write("merged", 6), 0);
        c.meddle(t);
        auto meddled = Snapshot(t.root());
        for (auto it = meddled.begin(); it != meddled.end();)
            it = it->first[0] == '.' ? meddled.erase(it) : std::next(it);
        EXPECT_EQ(out.Commit(), dos::kChangedMeanwhile) << c.what;
        EXPECT_EQ(Snapshot(t.root()), meddled) << c.what;  // theirs stays, ours goes
    }
    // A name that was free must still be free.
    dos::AtomicOutput out;
    ASSERT_EQ(out.Begin("NEW.LZH"), 0);
    t.File("NEW.LZH", "made meanwhile");
    EXPECT_EQ(out.Commit(), dos::kChangedMeanwhile);
    // The identity the caller read is the one that counts.
    t.File("X.LZH", "first");
    dos::File read;
    ASSERT_EQ(read.Open("X.LZH", dos::File::kRead), 0);
    const dos::FileIdentity seen = dos::Identify(read);
    unlink(t.Host("X.LZH").c_str());
    t.File("X.LZH", "second, before the writer began");
    dos::AtomicOutput late;
    ASSERT_EQ(late.Begin("X.LZH"), 0);
    late.Expect(seen);
    EXPECT_EQ(late.Commit(), dos::kChangedMeanwhile);
}

// flock() from another open file description: blocked while a writer is open
// in the folder, free once it has committed or given up.
bool FolderLocked(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

TEST(Writer, TheFolderIsLockedFromBeginToCommit) {
    TempDrive t;
    EXPECT_FALSE(FolderLocked(t.root()));
    {
        dos::AtomicOutput a, b;
        ASSERT_EQ(a.Begin("A.ZIP"), 0);
        EXPECT_TRUE(FolderLocked(t.root()));
        // A second writer of the same process into the folder does not wait for itself.
        ASSERT_EQ(b.Begin("B.ZIP"), 0);
        ASSERT_EQ(b.Commit(), 0);
        EXPECT_TRUE(FolderLocked(t.root()));
        ASSERT_EQ(a.Commit(), 0);
        EXPECT_FALSE(FolderLocked(t.root()));
        ASSERT_EQ(a.Begin("C.ZIP"), 0);
        EXPECT_TRUE(FolderLocked(t.root()));
    }  // dropped
    EXPECT_FALSE(FolderLocked(t.root()));
    EXPECT_FALSE(FolderLocked(t.Host("D")));
}

// A writer in a child process: opens its folder, says so, waits for the word,
// then writes one file into a folder below and commits.
pid_t WriterAtOnce(const std::string& dir, const std::string& file, int ready, int go) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    dos::Batch b;
    bool ok = b.Open(dir) == dos::kOk;
    char c = ok ? 'r' : 'x';
    ok = write(ready, &c, 1) == 1 && ok;
    ok = read(go, &c, 1) == 1 && ok;
    ok = ok && b.Begin(file) == dos::kOk && b.file().Write("x", 1) == dos::kOk &&
         b.End(dos::PackDate(1994, 4, 4), 0, 0) == dos::kOk && b.Commit() == dos::kOk;
    _exit(ok ? 0 : 1);
}

// Two writers at once, each holding its own folder when it turns to a folder
// below that the other may hold: both finish, whichever way the folders nest
// (a link that leads back up makes each the other's folder below).
TEST(Writer, TwoWritersIntoNestedFoldersAtOnceBothFinish) {
    const struct {
        const char* name;
        const char* dir[2];
        const char* file[2];
        const char* made[2];
    } cases[] = {
        {"a folder and one below it", {"A", "A\\B"}, {"B\\X.TXT", "C\\Y.TXT"}, {"A/B/X.TXT", "A/B/C/Y.TXT"}},
        {"the same two folders in opposite order", {"A", "B"}, {"L\\X.TXT", "M\\Y.TXT"}, {"B/X.TXT", "A/Y.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive t;
        t.Dir("A/B/C");
        t.Dir("B");
        ASSERT_EQ(symlink("../B", t.Host("A/L").c_str()), 0);
        ASSERT_EQ(symlink("../A", t.Host("B/M").c_str()), 0);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (int k = 0; k < 2; ++k) pids[k] = WriterAtOnce(c.dir[k], c.file[k], ready[1], go[0]);
        char said[2] = {0, 0};
        for (char& r : said) ASSERT_EQ(read(ready[0], &r, 1), 1);
        EXPECT_EQ(std::string(said, 2), "rr");
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        int status[2] = {-1, -1}, left = 2;
        // Generous: each writer needs a few milliseconds.
        for (int waited = 0; left > 0 && waited < 30000; waited += 10) {
            for (int k = 0; k < 2; ++k)
                if (pids[k] > 0 && waitpid(pids[k], &status[k], WNOHANG) == pids[k]) pids[k] = 0, --left;
            if (left > 0) usleep(10000);
        }
        for (int k = 0; k < 2; ++k)
            if (pids[k] > 0) {
                kill(pids[k], SIGKILL);
                waitpid(pids[k], nullptr, 0);
            }
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
        ASSERT_EQ(left, 0) << "the writers waited for each other";
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0) << c.file[k];
            struct stat st;
            EXPECT_EQ(stat(t.Host(c.made[k]).c_str(), &st), 0) << c.made[k];
        }
    }
}

TEST(Writer, ADeadRunsLeftoversArePutBackOrRemovedByTheNextWriter) {
    TempDrive t;
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(getppid());
    // host entry -> content, before and after the next writer's first visit.
    const std::map<std::string, std::string> before = {
        {".dos-" + dead + "-o1.GONE.ZIP", "old GONE"},     // its name is free: put back
        {".dos-" + dead + "-o2.a.txt", "old a"},           // under its host name
        {".dos-" + dead + "-o3.HELD.LZH", "old HELD"},     // the name holds the new file
        {"HELD.LZH", "new HELD"},
        {".dos-" + dead + "-t4.tmp", "half written"},
        {".dos-" + dead + "-b5.tmp", "an earlier kind of temporary"},
        {".dos-" + dead + "-6.tmp", "an earlier kind of temporary"},
        {".dos-" + alive + "-t7.tmp", "a running writer's"},
        {".dos-" + alive + "-o8.BUSY.ZIP", "a running writer's"},
        {".dos-x-t9.tmp", "not one of ours"},
        {".profile", "the user's"},
    };
    const std::map<std::string, std::string> after = {
        {"GONE.ZIP", "old GONE"},
        {"a.txt", "old a"},
        {"HELD.LZH", "new HELD"},
        {".dos-" + alive + "-t7.tmp", "a running writer's"},
        {".dos-" + alive + "-o8.BUSY.ZIP", "a running writer's"},
        {".dos-x-t9.tmp", "not one of ours"},
        {".profile", "the user's"},
        {"D", "mode 493:"},
        {"OUT.ZIP", "written"},
    };
    for (const auto& [name, content] : before) t.File(name, content);
    testing::internal::CaptureStdout();
    ASSERT_EQ(WriteOne("OUT.ZIP", "written"), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "Left by an interrupted run in C:\\: 2 file(s) put back, 4 removed\n");
    std::map<std::string, std::string> now;
    for (auto& [name, content] : Snapshot(t.root()))
        now[name] = name == "D" ? content : content.substr(content.find(':') + 1);
    EXPECT_EQ(now, after);
    // Once a run: a second writer into the folder looks no more.
    t.File(".dos-" + dead + "-t10.tmp", "left later");
    testing::internal::CaptureStdout();
    ASSERT_EQ(WriteOne("OUT2.ZIP", "written"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
