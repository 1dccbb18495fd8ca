/*
 * Checks the calls that create, write, stamp, rename and delete files and folders, and the free
 * space report. Files are mostly planted on the host side, changed through DOS names and then read
 * back from the host with Slurp, so a wrong host spelling or a damaged file shows up. Refused
 * calls are checked twice over: by their error code and by what is left on the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "dos/batch.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/stamp.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

// A file that can't be opened gives "<missing>", so it is not mistaken for an empty one.
std::string Slurp(const std::string& host) {
    std::string s;
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(Files, CreateKeepsExistingHostName) {
    TempDrive t;
    t.File("Mixed.txt", "old");
    dos::File f;
    // The file is found whatever its case and emptied under its own host spelling. A new file, as
    // with fresh.txt below, gets an upper-case host name.
    ASSERT_EQ(f.Create("MIXED.TXT"), 0);
    ASSERT_EQ(f.Write("new", 3), 0);
    // Closed before the host side reads the file; the same object is then used for a second
    // Create.
    f.Close();
    EXPECT_EQ(Slurp(t.Host("Mixed.txt")), "new");
    ASSERT_EQ(f.Create("fresh.txt"), 0);
    f.Close();
    EXPECT_EQ(Slurp(t.Host("FRESH.TXT")), "");
}

TEST(Files, ReadOnlyIsRefusedAsDosDoes) {
    TempDrive t;
    t.File("ro.zip", "keep");
    ASSERT_EQ(dos::SetAttributes("RO.ZIP", dos::kReadOnly | dos::kArchive), 0);
    uint8_t attr = 0;
    ASSERT_EQ(dos::GetAttributes("RO.ZIP", attr), 0);
    EXPECT_EQ(attr, dos::kReadOnly | dos::kArchive);
    dos::File f;
    EXPECT_EQ(f.Open("RO.ZIP", dos::File::kWrite), dos::kAccessDenied);
    EXPECT_EQ(f.Create("RO.ZIP"), dos::kAccessDenied);
    EXPECT_EQ(dos::DeleteFile("RO.ZIP"), dos::kAccessDenied);
    EXPECT_EQ(dos::SetFileStamp("RO.ZIP", dos::PackDate(1990, 1, 1), 0), dos::kAccessDenied);
    dos::AtomicOutput out;
    EXPECT_EQ(out.Begin("RO.ZIP"), dos::kAccessDenied);
    // The refused Create and Begin must not have emptied the file before they failed.
    EXPECT_EQ(Slurp(t.Host("ro.zip")), "keep");
    ASSERT_EQ(dos::SetAttributes("RO.ZIP", dos::kArchive), 0);  // attribute 32 gives write back
    EXPECT_EQ(dos::DeleteFile("RO.ZIP"), 0);
    EXPECT_EQ(dos::DeleteFile("RO.ZIP"), dos::kFileNotFound);
}

TEST(Files, StampsRoundTrip) {
    TempDrive t;
    t.File("a.arc");
    // The seconds are even on purpose: a DOS time holds them in steps of two, so 59 would not come
    // back unchanged.
    uint16_t date = dos::PackDate(1989, 7, 4), time = dos::PackTime(13, 5, 58);
    ASSERT_EQ(dos::SetFileStamp("A.ARC", date, time), 0);
    uint16_t d2, t2;
    ASSERT_EQ(dos::GetFileStamp("A.ARC", d2, t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
}

TEST(Files, AtomicOutputIsInvisibleUntilCommitted) {
    TempDrive t;
    t.File("target.zip", "old");
    {
        // The inner block ends the object's life without a Commit, which must leave the old target
        // as it was.
        dos::AtomicOutput out;
        ASSERT_EQ(out.Begin("TARGET.ZIP"), 0);
        ASSERT_EQ(out.Write("partial", 7), 0);
        dos::DirSearch s;
        int n = 0;
        for (int e = s.First("*.*", 0); e == 0; e = s.Next()) ++n;
        EXPECT_EQ(n, 1);  // the temporary is hidden from searches
    }  // dropped without commit
    EXPECT_EQ(Slurp(t.Host("target.zip")), "old");
    {
        dos::AtomicOutput out;
        ASSERT_EQ(out.Begin("TARGET.ZIP"), 0);
        ASSERT_EQ(out.Write("new", 3), 0);
        // The stamp and the attribute are given to Commit and are then found under the final name.
        // February 29 is a valid date here because 2000 is a leap year.
        ASSERT_EQ(out.Commit(dos::PackDate(2000, 2, 29), dos::PackTime(1, 2, 4), dos::kReadOnly), 0);
    }
    EXPECT_EQ(Slurp(t.Host("target.zip")), "new");
    uint8_t attr;
    ASSERT_EQ(dos::GetAttributes("TARGET.ZIP", attr), 0);
    // Only the read-only bit is tested, as other bits may be set beside it.
    EXPECT_TRUE(attr & dos::kReadOnly);
    dos::DirSearch s;
    ASSERT_EQ(s.First("*.*", 0), 0);
    EXPECT_EQ(s.Found().date, dos::PackDate(2000, 2, 29));
    EXPECT_EQ(s.Next(), dos::kNoMoreFiles);  // no temporary left behind
}

TEST(Files, DirectoriesAndIdentity) {
    TempDrive t;
    ASSERT_EQ(dos::MakeDir("C:\\WORKDIR"), 0);
    EXPECT_EQ(dos::MakeDir("C:\\WORKDIR"), dos::kAccessDenied);
    EXPECT_TRUE(dos::IsDirectory("C:\\WORKDIR"));
    t.File("WORKDIR/X");
    // A folder that still holds a file is refused; the same call succeeds below once X is deleted.
    EXPECT_EQ(dos::RemoveDir("C:\\WORKDIR"), dos::kAccessDenied);
    dos::FileIdentity before = dos::Identify("C:\\WORKDIR\\X");
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before, dos::Identify("C:\\WORKDIR\\X"));
    // Identities are compared as values, so rewriting the file under the same name must already
    // make them differ.
    t.File("WORKDIR/X", "changed");
    EXPECT_NE(before, dos::Identify("C:\\WORKDIR\\X"));
    ASSERT_EQ(dos::DeleteFile("C:\\WORKDIR\\X"), 0);
    EXPECT_EQ(dos::RemoveDir("C:\\WORKDIR"), 0);
    // A missing file is reported through the exists field, not as an error.
    EXPECT_FALSE(dos::Identify("C:\\WORKDIR\\X").exists);
}

// A wildcard never reaches the host as a literal name: every call that makes
// a name refuses it, even where a host file of that very name exists.
TEST(Files, NoNameIsMadeWithAWildcard) {
    TempDrive t;
    t.File("KEEP.TXT", "keep");
    t.File("Q?.TXT", "host");
    // These lambdas capture nothing, which lets them convert to the plain function pointers in the
    // table below.
    auto create = [](const char* name) {
        dos::File f;
        return f.Create(name);
    };
    auto append = [](const char* name) {
        dos::File f;
        return f.Append(name);
    };
    auto atomic = [](const char* name) {
        dos::AtomicOutput out;
        return out.Begin(name);
    };
    // An error from Open is returned as the result, so Begin is reached only with an open batch.
    auto batch = [](const char* name) {
        dos::Batch b;
        if (int e = b.Open("")) return e;
        return b.Begin(name);
    };
    // The source exists, so the refusal must come from the new name.
    auto rename = [](const char* name) { return dos::RenameFile("KEEP.TXT", name); };
    auto mkdir = [](const char* name) { return dos::MakeDir(name); };
    const struct {
        const char* call;
        int (*make)(const char*);
    } calls[] = {{"create", create}, {"append", append}, {"atomic", atomic},
                 {"batch", batch},   {"rename", rename}, {"mkdir", mkdir}};
    // Six calls with five names each make thirty refusals. Q?.TXT is the name that does exist on
    // the host.
    for (const auto& c : calls)
        for (const char* name : {"SUB*.*", "A*.ZIP", "B?.TXT", "C:\\*", "Q?.TXT"})
            EXPECT_EQ(c.make(name), dos::kAccessDenied) << c.call << " " << name;
    std::vector<std::string> left;
    // D is the second drive's folder, which TempDrive itself provides, so it does not count as
    // something left by the calls.
    for (const auto& e : std::filesystem::directory_iterator(t.root()))
        if (e.path().filename() != "D") left.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"KEEP.TXT", "Q?.TXT"}));
    EXPECT_EQ(Slurp(t.Host("Q?.TXT")), "host");
    EXPECT_EQ(Slurp(t.Host("KEEP.TXT")), "keep");
}

TEST(Disk, FreeSpaceOfMappedDrives) {
    TempDrive t;
    dos::DiskSpace space;
    // The drive letter is accepted in lower case, and a letter without a drive, Q below, gives
    // false.
    ASSERT_TRUE(dos::DiskFree('c', space));
    EXPECT_GE(space.sectorsPerCluster, 1);
    EXPECT_EQ(space.bytesPerSector, 512);
    EXPECT_GT(space.freeClusters, 0u);
    EXPECT_TRUE(dos::DiskFree(0, space));  // the current drive
    EXPECT_FALSE(dos::DiskFree('Q', space));
}

}  // namespace
