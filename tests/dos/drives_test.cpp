/*
 * Checks how drive letters, the working directory and DOS paths are turned into host paths, and
 * what a folder search returns. The first tests set the drive table through DOS_DRIVES; the others
 * build a host tree in a TempDrive, where C: is the root and D: is the folder D inside it. They
 * then compare the DOS view with the host names. The environment and the working directory belong
 * to the whole process, so a test must set what it relies on.
 */
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/find.h"
#include "dos/stamp.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

TEST(Drives, UnsetMeansRootOnC) {
    unsetenv("DOS_DRIVES");
    dos::ReloadDrives();
    ASSERT_EQ(dos::Drives().size(), 1u);
    EXPECT_EQ(dos::Drives()[0].letter, 'C');
    EXPECT_EQ(dos::Drives()[0].root, "/");
}

TEST(Drives, TableFromEnvironment) {
    setenv("DOS_DRIVES", "c=/;D=/tmp;bad;1=/x;E=relative", 1);
    dos::ReloadDrives();
    // Two of the five entries survive: "bad" has no equals sign, "1" is no letter and "relative"
    // is no absolute path. The lower-case c is accepted.
    ASSERT_EQ(dos::Drives().size(), 2u);
    EXPECT_NE(dos::FindDrive('d'), nullptr);
    EXPECT_EQ(dos::FindDrive('E'), nullptr);
    unsetenv("DOS_DRIVES");
    // Puts the default table back, since the table is shared by the whole process.
    dos::ReloadDrives();
}

TEST(Drives, CurrentLocationFromWorkingDirectory) {
    TempDrive t;
    t.Dir("work");
    t.Dir("work/sub");
    t.Dir("D/cd");
    // D lies under the roots of both drives, and the deeper root wins: the result is "D:", not
    // "C:D". The folder comes back in upper case, without a leading backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"", "C:"}, {"work", "C:WORK"}, {"work/sub", "C:WORK\\SUB"}, {"D", "D:"}, {"D/cd", "D:CD"},
    };
    for (auto& c : cases) {
        t.Cd(c.first);
        dos::Location loc;
        std::string why;
        ASSERT_TRUE(dos::CurrentLocation(loc, why)) << why;
        EXPECT_EQ(std::string(1, loc.drive) + ":" + loc.dir, c.second);
    }
}

TEST(Drives, WorkingDirectoryRefused) {
    TempDrive t;
    t.Dir("long name");  // no DOS name
    // Each part is a valid eight-character name, so only the total length can cause the refusal.
    std::string deep;
    for (int i = 0; i < 8; ++i) {
        deep += (i ? "/" : "") + std::string("ABCDEFGH");
        t.Dir(deep);
    }  // 8 * 9 - 1 = 71 characters
    for (std::string dir : {std::string("long name"), deep}) {
        t.Cd(dir);
        dos::Location loc;
        std::string why;
        EXPECT_FALSE(dos::CurrentLocation(loc, why)) << dir;
        EXPECT_FALSE(why.empty());
    }
    chdir("/");
    dos::Location loc;
    std::string why;
    EXPECT_FALSE(dos::CurrentLocation(loc, why));  // outside every drive
}

TEST(Resolve, CaseInsensitiveComponentByComponent) {
    TempDrive t;
    t.Dir("Bbs");
    t.Dir("Bbs/files");
    t.File("Bbs/files/Old.zip");
    t.Dir("work");
    t.Cd("work");
    struct Case {
        const char* dos;
        int error;
        bool exists;
        const char* host;  // relative to the root
        const char* full;
    };
    // Parts that exist take the host's spelling, while a missing last part is no error and gets an
    // upper-case name: new.zip in work becomes work/NEW.ZIP. A missing folder on the way is an
    // error.
    const Case cases[] = {
        {"C:\\BBS\\FILES\\OLD.ZIP", 0, true, "Bbs/files/Old.zip", "C:\\BBS\\FILES\\OLD.ZIP"},
        {"c:\\bbs\\files\\old.zip", 0, true, "Bbs/files/Old.zip", "C:\\BBS\\FILES\\OLD.ZIP"},
        {"..\\BBS\\FILES\\OLD.ZIP", 0, true, "Bbs/files/Old.zip", "C:\\BBS\\FILES\\OLD.ZIP"},
        {"C:\\BBS\\FILES\\NEW.ZIP", 0, false, "Bbs/files/NEW.ZIP", "C:\\BBS\\FILES\\NEW.ZIP"},
        {"new.zip", 0, false, "work/NEW.ZIP", "C:\\WORK\\NEW.ZIP"},
        {"C:new.zip", 0, false, "work/NEW.ZIP", "C:\\WORK\\NEW.ZIP"},
        {"C:\\NONE\\OLD.ZIP", dos::kPathNotFound, false, "", ""},
        {"Q:\\OLD.ZIP", dos::kInvalidDrive, false, "", ""},
        {"C:\\", 0, true, "", "C:\\"},
        // A dot with nothing after it: no extension, in a folder's name too.
        {"m.", 0, false, "work/M", "C:\\WORK\\M"},
        {"C:\\BBS.\\FILES.\\OLD.ZIP", 0, true, "Bbs/files/Old.zip", "C:\\BBS\\FILES\\OLD.ZIP"},
    };
    for (const auto& c : cases) {
        dos::Resolved r = dos::Resolve(c.dos);
        EXPECT_EQ(r.error, c.error) << c.dos;
        // After an error the other fields are not compared, so those rows leave them empty.
        if (c.error) continue;
        EXPECT_EQ(r.exists, c.exists) << c.dos;
        // An empty host name in the table stands for the drive root itself.
        std::string want = *c.host ? t.Host(c.host) : t.root();
        EXPECT_EQ(r.host, want) << c.dos;
        EXPECT_EQ(r.Full(), c.full) << c.dos;
    }
}

TEST(Resolve, AmbiguousNamesNeitherResolveNorList) {
    TempDrive t;
    t.File("Dup.zip");
    t.File("DUP.ZIP");
    t.File("one.zip");
    t.File("long name.zip");
    t.File(".hidden");
    t.File("caf\xC3\xA9.zip");  // "café.zip"
    t.File("con.zip");           // DOS would open the console for it
    t.File("LPT1");
    dos::Resolved r = dos::Resolve("C:\\DUP.ZIP");
    EXPECT_TRUE(r.ambiguous);
    EXPECT_NE(r.error, 0);

    dos::DirSearch s;
    std::vector<std::string> names;
    for (int e = s.First("C:\\*.*", 0); e == 0; e = s.Next()) names.push_back(s.Found().name);
    // The mask 0 leaves out the folder D. Also passed over are the two spellings of DUP.ZIP, the
    // long name, the dot file and the device names CON and LPT1, the first even with an extension.
    // Byte 0x82 is é in DOS code page 437.
    EXPECT_EQ(names, (std::vector<std::string>{"CAF\x82.ZIP", "ONE.ZIP"}));
    // The search tells what it passed over, with every host name.
    ASSERT_EQ(s.Folded().size(), 1u);
    EXPECT_EQ(s.Folded()[0].name, "DUP.ZIP");
    // The host names come sorted by byte, upper case before lower, although Dup.zip was made
    // first.
    EXPECT_EQ(s.Folded()[0].hosts, (std::vector<std::string>{"DUP.ZIP", "Dup.zip"}));
    // Folded folders count only for a search that asks for folders.
    t.Dir("sub");
    t.Dir("SUB");
    s.First("C:\\S*.*", 0);
    EXPECT_TRUE(s.Folded().empty());
    s.First("C:\\S*.*", dos::kDirectory);
    ASSERT_EQ(s.Folded().size(), 1u);
    EXPECT_EQ(s.Folded()[0].name, "SUB");
}

// Tools resolve paths from worker threads; with -DSANITIZE=thread this shows
// any race in the caches behind Resolve and CurrentLocation.
TEST(Resolve, ThreadsResolveAtOnce) {
    TempDrive t;
    t.Dir("Bbs");
    t.Dir("Bbs/Files");
    t.File("Bbs/Files/a.zip");
    t.Dir("work");
    t.Cd("work");
    // One path each for an absolute name, a step up from the working directory, a file not there
    // yet and the second drive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\BBS\\FILES\\A.ZIP", t.Host("Bbs/Files/a.zip")},
        {"..\\BBS\\FILES", t.Host("Bbs/Files")},
        {"NEW.TXT", t.Host("work/NEW.TXT")},
        {"D:\\X.ZIP", t.Host("D/X.ZIP")},
    };
    // The workers only count their failures, and the one expectation is checked after the join.
    // The counter is atomic because all four threads may add to it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                dos::Location here;
                std::string why;
                if (!dos::CurrentLocation(here, why) || here.dir != "WORK") wrong++;
                for (auto& [path, host] : cases)
                    if (dos::Resolve(path).host != host) wrong++;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Find, RecordFieldsAndMask) {
    TempDrive t;
    t.File("a.zip", std::string(65535, 'z'));
    t.File("b.zip", "");
    t.Dir("c.zip");
    chmod(t.Host("b.zip").c_str(), 0444);
    // DOS times count seconds in steps of two, so second 1 is stored as 1 / 2 = 0, which is the
    // time expected below.
    struct timespec ts[2] = {{315532801, 0}, {315532801, 0}};  // 1980-01-01 00:00:01
    utimensat(AT_FDCWD, t.Host("a.zip").c_str(), ts, 0);

    dos::DirSearch s;
    ASSERT_EQ(s.First("*.ZIP", 0), 0);
    EXPECT_EQ(s.Found().name, "A.ZIP");
    EXPECT_EQ(s.Found().size, 65535u);
    EXPECT_EQ(s.Found().attr, dos::kArchive);
    EXPECT_EQ(s.Found().date, dos::PackDate(1980, 1, 1));
    EXPECT_EQ(s.Found().time, 0);
    ASSERT_EQ(s.Next(), 0);
    EXPECT_EQ(s.Found().name, "B.ZIP");
    EXPECT_EQ(s.Found().attr, dos::kArchive | dos::kReadOnly);
    EXPECT_EQ(s.Next(), dos::kNoMoreFiles);  // the directory needs the mask

    // The directory bit adds folders to the files instead of selecting folders alone: A.ZIP and
    // B.ZIP still come first, then C.ZIP.
    ASSERT_EQ(s.First("C:\\*.ZIP", dos::kDirectory), 0);
    ASSERT_EQ(s.Next(), 0);
    ASSERT_EQ(s.Next(), 0);
    EXPECT_EQ(s.Found().name, "C.ZIP");
    EXPECT_EQ(s.Found().attr, dos::kDirectory);

    // A mask without a match in an existing folder and a folder that is missing give different
    // errors.
    EXPECT_EQ(s.First("*.ARC", 0), dos::kFileNotFound);
    EXPECT_EQ(s.First("C:\\NODIR\\*.*", 0), dos::kPathNotFound);
    EXPECT_NE(s.First("Q:\\*.*", 0), 0);
}

}  // namespace
