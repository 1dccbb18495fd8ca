/*
 * Checks the way from an archive's member names to files on disk: names are vetted and folded to
 * DOS form, then an extraction stages its members and makes them visible together on commit. The
 * disk tests run inside a temporary drive tree and judge the result through DOS searches,
 * attributes, stamps and sizes. Blocks in the extraction test build on the files the earlier ones
 * left, so their order matters.
 */
#include <gtest/gtest.h>

#include "archivers/common/extract.h"
#include "dos/dos.h"
#include "temp_tree.h"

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
    };
    for (auto& c : cases) {
        std::string dosName, reason;
        bool ok = archiver::CheckMemberName(c.first, dosName, reason);
        // An empty reason in the table marks a name that must be accepted.
        EXPECT_EQ(ok, !*c.second) << c.first;
        if (!ok) {
            EXPECT_EQ(reason, c.second) << c.first;
        }
    }
    std::vector<std::string> dosNames;
    size_t bad = 0;
    std::string msg;
    EXPECT_FALSE(archiver::CheckMemberNames({"a.txt", "B.TXT", "A.TXT"}, dosNames, bad, msg));
    // Counted from zero: the third name folds to A.TXT, which the first already took, and the
    // message quotes both as they were passed.
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(msg, "A.TXT: collides with a.txt");
    EXPECT_TRUE(archiver::CheckMemberNames({"a.txt", "b.txt"}, dosNames, bad, msg));
    EXPECT_EQ(dosNames, (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

int CountVisible() {
    dos::DirSearch s;
    int n = 0;
    // With no attribute bits asked for, drive D's folder is not counted.
    for (int e = s.First("*.*", 0); e == 0; e = s.Next()) ++n;
    return n;
}

TEST(Extraction, AllOrNothing) {
    TempTree t;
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
        // The refusal comes while staging, and as this extraction never commits, A.TXT keeps its
        // two bytes although one was staged for it.
        EXPECT_EQ(x.Add("B.TXT", data, 1, 0, 0, 0), dos::kAccessDenied);
    }
    int64_t size;
    ASSERT_EQ(dos::FileSize("A.TXT", size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(CountVisible(), 2);
    archiver::Extraction x;
    EXPECT_EQ(x.Begin("C:\\NOWHERE"), dos::kPathNotFound);
}

}  // namespace
