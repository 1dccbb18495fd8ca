// Emptying and removing the work directory: what is left on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dos/drives.h"
#include "molt/workdir.h"
#include "support/temp_dir.h"

namespace {

// The temporary directory serves as drive C: and as the current directory, so "C:\W" and "W" name
// the same host directory.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path();
        setenv("DOS_DRIVES", ("C=" + root_).c_str(), 1);
        // The drive table follows DOS_DRIVES when it is reloaded, so each change of the variable
        // needs this call after it.
        dos::ReloadDrives();
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        mkdir(Host("W").c_str(), 0755);
    }
    void TearDown() override {
        // Leaves the temporary directory before the fixture's members, and with them dir_, are
        // destroyed.
        ASSERT_EQ(chdir(saved_), 0);
        unsetenv("DOS_DRIVES");
        dos::ReloadDrives();
    }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void File(const std::string& rel, mode_t mode = 0644) const {
        FILE* f = std::fopen(Host(rel).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("data", f);
        std::fclose(f);
        // Set after writing, and by chmod, so that the umask has no part in the mode.
        chmod(Host(rel).c_str(), mode);
    }
    bool There(const std::string& rel) const {
        struct stat st;
        // lstat looks at the entry itself, so a link without a target would count as there.
        return lstat(Host(rel).c_str(), &st) == 0;
    }

    support::TempDir dir_;
    std::string root_;
    char saved_[4096];
};

TEST_F(WorkDirTest, RemovesPlainAndReadOnlyFiles) {
    File("W/A.TXT");
    File("W/B.TXT", 0444);
    File("W/C");
    molt::RemoveWorkDir("C:\\W");
    EXPECT_FALSE(There("W"));
}

TEST_F(WorkDirTest, HiddenFileKeepsTheDirectory) {
    File("W/A.TXT");
    File("W/.hidden");
    // The dot file is not deleted, and a directory that still holds something cannot be removed,
    // so W stays as well.
    molt::RemoveWorkDir("C:\\W");
    EXPECT_FALSE(There("W/A.TXT"));
    EXPECT_TRUE(There("W/.hidden"));
    EXPECT_TRUE(There("W"));
}

TEST_F(WorkDirTest, SubdirectoryAndLongNamesStay) {
    mkdir(Host("W/SUB").c_str(), 0755);
    File("W/SUB/X.TXT");
    File("W/a long name.txt");
    File("W/Z.TXT");
    molt::RemoveWorkDir("W");  // relative to the current directory
    EXPECT_FALSE(There("W/Z.TXT"));
    EXPECT_TRUE(There("W/SUB/X.TXT"));
    EXPECT_TRUE(There("W/a long name.txt"));
}

TEST_F(WorkDirTest, MissingDirectoryIsNoError) {
    molt::RemoveWorkDir("C:\\NOSUCH");
    // Here the parent is missing too.
    molt::ClearWorkDir("C:\\NOSUCH\\DEEPER");
    EXPECT_TRUE(There("W"));
}

TEST_F(WorkDirTest, ClearLeavesTheDirectory) {
    File("W/A.TXT");
    molt::ClearWorkDir("C:\\W");
    EXPECT_FALSE(There("W/A.TXT"));
    EXPECT_TRUE(There("W"));
}

}  // namespace
