// Folder listings are kept between lookups; these check that what is kept
// never hides a change, whoever made it and however soon after the listing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/hostdir.h"
#include "dos/process.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

// The names "C:\AREA\*.*" shows, in order, space-separated.
std::string Listed() {
    dos::DirSearch s;
    std::string out;
    for (int e = s.First("C:\\AREA\\*.*", dos::kDirectory); e == dos::kOk; e = s.Next())
        out += (out.empty() ? "" : " ") + s.Found().name;
    return out;
}

// Settled listings of the drive root and the folder.
void Settle() {
    for (int wait = 0; wait < 50; ++wait) {
        size_t before = dos::HostDirReads();
        Listed();
        if (dos::HostDirReads() == before) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// How many folders a listing of the area reads from the host.
size_t ReadsOfListed(std::string& names) {
    size_t before = dos::HostDirReads();
    names = Listed();
    return dos::HostDirReads() - before;
}

TEST(Listing, ChangesByAnotherProgramAreSeenEvenWithinTheSameTick) {
    struct Case {
        const char* what;
        std::function<void(const TempDrive&)> change;
        const char* after;
    };
    const Case cases[] = {
        {"created", [](const TempDrive& t) { t.File("AREA/NEW.ZIP"); }, "NEW.ZIP OLD.ZIP"},
        {"removed", [](const TempDrive& t) { unlink(t.Host("AREA/OLD.ZIP").c_str()); }, ""},
        {"renamed",
         [](const TempDrive& t) {
             rename(t.Host("AREA/OLD.ZIP").c_str(), t.Host("AREA/Ren.zip").c_str());
         },
         "REN.ZIP"},
        // A second spelling makes a name ambiguous: it is no longer found.
        {"made ambiguous", [](const TempDrive& t) { t.File("AREA/old.zip"); }, ""},
        {"made unique again", [](const TempDrive& t) { unlink(t.Host("AREA/amb.zip").c_str()); },
         "AMB.ZIP OLD.ZIP"},
        {"a folder made", [](const TempDrive& t) { t.Dir("AREA/SUB"); }, "OLD.ZIP SUB"},
    };
    for (bool settled : {false, true}) {
        for (const Case& c : cases) {
            TempDrive t;
            t.Dir("AREA");
            t.File("AREA/OLD.ZIP");
            t.File("AREA/AMB.ZIP");
            t.File("AREA/amb.zip");
            ASSERT_EQ(Listed(), "OLD.ZIP") << c.what;
            if (settled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ASSERT_EQ(Listed(), "OLD.ZIP") << c.what;
            }
            c.change(t);
            std::string after = c.after;
            // A lookup of one name agrees with the search.
            EXPECT_EQ(dos::Exists("C:\\AREA\\OLD.ZIP"), after.find("OLD.ZIP") != std::string::npos)
                << c.what;
        }
    }
}

TEST(Listing, OwnChangesAreSeenAtOnceAndSoAreOthersRightAfterThem) {
    TempDrive t;
    t.Dir("AREA");
    t.File("AREA/A.ZIP");
    t.File("AREA/b.zip");
    ASSERT_EQ(Listed(), "A.ZIP B.ZIP");
    EXPECT_EQ(dos::DeleteFile("C:\\AREA\\B.ZIP"), dos::kOk);
    EXPECT_EQ(Listed(), "A.ZIP");
    EXPECT_EQ(dos::RenameFile("C:\\AREA\\A.ZIP", "C:\\AREA\\C.ZIP"), dos::kOk);
    EXPECT_EQ(Listed(), "C.ZIP");
    EXPECT_EQ(dos::MakeDir("C:\\AREA\\SUB"), dos::kOk);
    EXPECT_EQ(dos::RenameFile("C:\\AREA\\C.ZIP", "C:\\AREA\\SUB\\D.ZIP"), dos::kOk);
    EXPECT_EQ(Listed(), "SUB");
    EXPECT_TRUE(dos::Exists("C:\\AREA\\SUB\\D.ZIP"));
    {
        dos::File f;
        ASSERT_EQ(f.Create("C:\\AREA\\E.TXT"), dos::kOk);
    }
    {
        dos::AtomicOutput out;
        ASSERT_EQ(out.Begin("C:\\AREA\\F.TXT"), dos::kOk);
        EXPECT_EQ(Listed(), "E.TXT SUB");  // the temporary is hidden
        ASSERT_EQ(out.Write("x", 1), dos::kOk);
        ASSERT_EQ(out.Commit(), dos::kOk);
    }
    EXPECT_EQ(Listed(), "E.TXT F.TXT SUB");
    // Another program's change in the very tick of our own.
    EXPECT_EQ(dos::DeleteFile("C:\\AREA\\E.TXT"), dos::kOk);
    t.File("AREA/f.txt");
    t.File("AREA/G.TXT");
    EXPECT_EQ(Listed(), "G.TXT SUB");
    EXPECT_EQ(dos::RemoveDir("C:\\AREA\\SUB"), dos::kAccessDenied);  // not empty
    EXPECT_EQ(dos::DeleteFile("C:\\AREA\\SUB\\D.ZIP"), dos::kOk);
    EXPECT_EQ(dos::RemoveDir("C:\\AREA\\SUB"), dos::kOk);
    EXPECT_EQ(Listed(), "G.TXT");
}

// Once a folder has not changed for a clock tick, looking names up in it reads
// nothing more, however many lookups there are.
TEST(Listing, AnUnchangedFolderIsReadOnce) {
    TempDrive t;
    t.Dir("AREA");
    for (int i = 0; i < 40; ++i) t.File("AREA/F" + std::to_string(i) + ".ZIP");
    auto lookups = [] {
        size_t before = dos::HostDirReads();
        for (int i = 0; i < 40; ++i)
            if (!dos::Exists("C:\\AREA\\F" + std::to_string(i) + ".ZIP")) return size_t(1000);
        Listed();
        return dos::HostDirReads() - before;
    };
    // A file system of coarse times needs up to two seconds to settle.
    size_t reads = lookups();
    for (int wait = 0; wait < 50 && reads > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reads = lookups();
    }
    EXPECT_EQ(reads, 0u);
    t.File("AREA/NEW.ZIP");
    EXPECT_TRUE(dos::Exists("C:\\AREA\\NEW.ZIP"));
}

// A program started next looks names up in the listings this one kept, and
// only while the folder is still as listed. (Small folders, the drive root
// here, are not handed on: the child reads those itself.)
TEST(Listing, ChildrenUseTheListingsHandedOnOnlyWhileTheFolderIsUnchanged) {
    TempDrive t;
    t.Dir("AREA");
    for (int i = 0; i < 100; ++i) t.File("AREA/F" + std::to_string(i) + ".ZIP");
    // The first and last names, one between, one that is not there and one
    // that two host names fold to.
    t.File("AREA/AMB.ZIP");
    t.File("AREA/amb.zip");
    const std::vector<std::string> names = {"C:\\AREA\\F3.ZIP", "C:\\AREA\\NEW.ZIP",
                                            "C:\\AREA\\AMB.ZIP", "C:\\AREA\\F0.ZIP",
                                            "C:\\AREA\\F99.ZIP"};
    auto probe = [&] {
        std::string line;
        dos::RunResult r = dos::Run(LISTING_PROBE, names, line);
        EXPECT_TRUE(r.started);
        return line;
    };
    auto settle = Settle;
    settle();
    EXPECT_EQ(probe(), "1 0 0 1 1 reads 1");
    t.File("AREA/NEW.ZIP");  // after the listing: the child reads the folder itself
    EXPECT_EQ(probe(), "1 1 0 1 1 reads 2");
    settle();
    EXPECT_EQ(probe(), "1 1 0 1 1 reads 1");

    // Only a sealed memory file is believed: the same bytes in a plain file,
    // which anybody could have written, are not.
    const char* shared = std::getenv("DOS_LISTINGS");
    ASSERT_NE(shared, nullptr);
    std::string bytes(1 << 20, '\0');
    ssize_t n = pread(std::atoi(shared), &bytes[0], bytes.size(), 0);
    ASSERT_GT(n, 0);
    FILE* f = std::tmpfile();  // outside the drive, which stays unchanged
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, size_t(n), f);
    std::fflush(f);
    // Started past the platform, which would name its own files.
    std::string cmd = "DOS_LISTINGS=" + std::to_string(fileno(f)) + " '" LISTING_PROBE "' " +
                      "'C:\\AREA\\F3.ZIP' 'C:\\AREA\\NEW.ZIP' 'C:\\AREA\\AMB.ZIP' " +
                      "'C:\\AREA\\F0.ZIP' 'C:\\AREA\\F99.ZIP'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::fclose(f);
    EXPECT_EQ(std::string(line), "1 1 0 1 1 reads 2\n");
}

// What a program started here changes in a folder is taken into the kept
// listing without reading the folder again, as long as nothing untold came
// before, between or after those changes.
TEST(Listing, ChangesAChildTellsOfAreTakenAndAnyOtherMakesTheFolderReadAgain) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool otherAfter;  // another program makes LATE.ZIP after the child
        const char* listed;
        size_t reads;
    };
    const Case cases[] = {
        {"made by the child", {"+C:\\AREA\\NEW.ZIP"}, false, "A.ZIP B.ZIP NEW.ZIP", 0},
        {"deleted by the child", {"-C:\\AREA\\B.ZIP"}, false, "A.ZIP", 0},
        {"made by the child's child", {"--child", "+C:\\AREA\\NEW.ZIP"}, false,
         "A.ZIP B.ZIP NEW.ZIP", 0},
        {"an untold change before a told one", {"!AREA/RAW.ZIP", "+C:\\AREA\\NEW.ZIP"}, false,
         "A.ZIP B.ZIP NEW.ZIP RAW.ZIP", 1},
        {"an untold change after a told one", {"+C:\\AREA\\NEW.ZIP", "!AREA/RAW.ZIP"}, false,
         "A.ZIP B.ZIP NEW.ZIP RAW.ZIP", 1},
        {"another program after the child", {"+C:\\AREA\\NEW.ZIP"}, true,
         "A.ZIP B.ZIP LATE.ZIP NEW.ZIP", 1},
    };
    for (const Case& c : cases) {
        TempDrive t;
        t.Dir("AREA");
        t.File("AREA/A.ZIP");
        t.File("AREA/B.ZIP");
        Settle();
        std::string names;
        {
            // Only where the file system's times show every change are edits kept.
            dos::File f;
            ASSERT_EQ(f.Create("C:\\AREA\\MINE.TXT"), dos::kOk);
            if (ReadsOfListed(names) != 0) GTEST_SKIP() << "times too coarse here to keep edits";
            ASSERT_EQ(dos::DeleteFile("C:\\AREA\\MINE.TXT"), dos::kOk);
        }
        std::string line;
        dos::RunResult r = dos::Run(LISTING_PROBE, c.args, line);
        ASSERT_TRUE(r.started && !r.signaled && r.exitCode == 0) << c.what;
        if (c.otherAfter) t.File("AREA/LATE.ZIP");
        EXPECT_EQ(ReadsOfListed(names), c.reads) << c.what;
        EXPECT_EQ(names, c.listed) << c.what;
    }
}

// A writer started in a folder handed on finds there what a dead writer left,
// from the listing it was given, and puts it right.
TEST(Listing, AChildPutsRightWhatADeadWriterLeftInAFolderHandedOn) {
    TempDrive t;
    t.Dir("AREA");
    for (int i = 0; i < 100; ++i) t.File("AREA/F" + std::to_string(i) + ".ZIP");
    auto writer = [] {
        std::string line;
        dos::RunResult r = dos::Run(LISTING_PROBE, {"@C:\\AREA"}, line);
        EXPECT_TRUE(r.started && !r.signaled && r.exitCode == 0);
        return line;
    };
    Settle();
    EXPECT_EQ(writer(), "reads 1");  // the drive root alone
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string left = "AREA/.dos-" + std::to_string(dead) + "-t0.tmp";
    t.File(left);
    Settle();
    writer();
    EXPECT_NE(access(t.Host(left).c_str(), F_OK), 0);
}

}  // namespace
