// Start-up's reading of the command tail, and the catalogue's rows.
#include <gtest/gtest.h>

#include "dos/files.h"
#include "dos/stamp.h"
#include "support/temp_drive.h"
#include "tuck/steps.h"

using support::TempDrive;

namespace {

using namespace tuck;

// Drives tuck's start-up and cataloguing steps through a shared RunState and checks what each one
// leaves in it. The tail tests call ReadCommandTail, TakeOption and SplitTail in that order, while
// StartUp is run whole. CatalogueOf fills in the drive, directory and mask by hand and runs
// BuildCatalogue, whose rows count from 1. For StartUp and BuildCatalogue a TempDrive must exist
// first and outlive the call, since it supplies the drives and the current directory.
TEST(CommandTail, OptionsBlankedAndTailSplit) {
    // Leading blanks go before options are looked for, so in "/R C:\BBS\*.ZIP" the blanked switch
    // leaves new blanks in front: the first word is empty and the path lands in output.
    struct {
        const char* tail;
        const char* spec;    // before the drive is taken and ".ZIP" added
        const char* output;
        bool report, force;
    } cases[] = {
        {"c:\\bbs\\*.zip", "C:\\BBS\\*.ZIP", "", false, false},
        {"C:\\BBS\\*.ZIP /r", "C:\\BBS\\*.ZIP", "", true, false},
        {"C:\\BBS\\*.ZIP/R", "C:\\BBS\\*.ZIP", "", true, false},  // glued to the word
        {"C:\\BBS\\*.ZIP /F /R D:\\OUT", "C:\\BBS\\*.ZIP", "D:\\OUT", true, true},
        {"C:\\BBS\\*.ZIP D:\\OUT THIRD", "C:\\BBS\\*.ZIP", "D:\\OUT THIRD", false, false},
        {"C:\\BBS\\*.ZIP /R D:\\OUT/R", "C:\\BBS\\*.ZIP", "D:\\OUT/R", true, false},  // second /R stays
        {"/R C:\\BBS\\*.ZIP", "", "C:\\BBS\\*.ZIP", true, false},
        {"   C:\\BBS\\*.ZIP   ", "C:\\BBS\\*.ZIP", "", false, false},
        {"/F", "", "", false, true},
        {"", "", "", false, false},
    };
    for (auto& c : cases) {
        RunState run;
        ReadCommandTail(run, c.tail);
        // Both switches must be blanked before SplitTail cuts the tail into words, or they would
        // come back as part of a path, as the second /R in D:\OUT/R does.
        run.ReportToFile = TakeOption(run, "/R");
        run.ForceReplace = TakeOption(run, "/F");
        std::string spec, output;
        SplitTail(run, spec, output);
        EXPECT_EQ(spec, c.spec) << c.tail;
        EXPECT_EQ(output, c.output) << c.tail;
        EXPECT_EQ(run.ReportToFile, c.report) << c.tail;
        EXPECT_EQ(run.ForceReplace, c.force) << c.tail;
    }
}

TEST(CommandTail, ReceivedTailKeepsOptionsAndTrailingBlanks) {
    RunState run;
    ReadCommandTail(run, "  c:\\bbs\\*.zip /f ");
    TakeOption(run, "/F");
    EXPECT_EQ(run.ReceivedTail, "C:\\BBS\\*.ZIP /F ");
    // Blanking keeps the length: the blank before /F, two for the switch and the one after it make
    // the four at the end.
    EXPECT_EQ(run.CommandTail, "C:\\BBS\\*.ZIP    ");
}

TEST(StartUp, PathsFromTheSpecification) {
    TempDrive t;
    t.Dir("WORK");
    t.Cd("WORK");
    struct {
        const char* tail;
        const char* drive;
        const char* dir;
        const char* mask;
    } cases[] = {
        {"C:\\BBS\\*.ZIP", "C", "\\BBS\\", "*.ZIP"},
        {"C:OLD", "C", "", "OLD.ZIP"},
        {"C:", "C", "", ".ZIP"},
        {"C:ZIPS\\SUB\\*.ZIP", "C", "ZIPS\\SUB\\", "*.ZIP"},
        {"D:\\V1.0\\OLD", "D", "\\V1.0\\", "OLD"},  // a dot in a directory: no default
        {"C:\\*.ARC", "C", "\\", "*.ARC"},
    };
    for (auto& c : cases) {
        RunState run;
        ASSERT_TRUE(StartUp(run, c.tail)) << c.tail;
        EXPECT_EQ(run.InputDrive, c.drive) << c.tail;
        EXPECT_EQ(run.InputDir, c.dir) << c.tail;
        EXPECT_EQ(run.FileMask, c.mask) << c.tail;
        EXPECT_EQ(run.CurrentDir, "\\WORK\\");
        EXPECT_EQ(run.TempPath, "C:\\WORK");
        EXPECT_EQ(run.PassLabel[1], "A");
        EXPECT_GT(run.ClusterSize, 0);
        EXPECT_GT(run.FreeBefore, 0);
    }
    t.Cd("");
    RunState root;
    ASSERT_TRUE(StartUp(root, "C:\\*.ZIP"));  // "\\" is never the root's "\\\\"
    EXPECT_EQ(root.CurrentDir, "\\\\");
    EXPECT_EQ(root.TempPath, "C:\\");
}

TEST(StartUp, ClusterSizeOverflowsAtSixtyFourSectors) {
    EXPECT_EQ(ClusterBytes(1), 512);
    // The result has to fit a signed 16-bit integer: 63 * 512 = 32256 does, 64 * 512 = 32768 is
    // one above the greatest, 32767.
    EXPECT_EQ(ClusterBytes(63), 32256);
    EXPECT_EQ(ClusterBytes(-1), -512);  // an unknown drive: meaningless, but no overflow
    for (int sectors : {64, 128}) {
        try {
            ClusterBytes(sectors);
            ADD_FAILURE() << sectors;
        } catch (const StepFailure& f) {
            EXPECT_EQ(f.code, kOverflow);
        }
    }
}

RunState CatalogueOf(const std::string& dir, const std::string& mask) {
    RunState run;
    MakeRoomForCatalogue(run);
    run.InputDrive = "C";
    run.InputDir = dir;
    run.FileMask = mask;
    // EXPECT, because gtest's ASSERT returns without a value and cannot stand in a function that
    // returns a RunState.
    EXPECT_TRUE(BuildCatalogue(run));
    return run;
}

// No row limit: every match is catalogued, in search order.
TEST(Catalogue, EveryMatchIsCatalogued) {
    TempDrive t;
    t.Dir("MANY");
    char name[16];
    for (int i = 1; i <= 600; ++i) {
        std::snprintf(name, sizeof name, "F%03d.ZIP", i);
        t.File(std::string("MANY/") + name);
    }
    RunState many = CatalogueOf("\\MANY\\", "*.ZIP");
    ASSERT_EQ(many.EntryCount, 600);
    for (int i = 1; i <= 600; ++i) {
        std::snprintf(name, sizeof name, "F%03d.ZIP", i);
        EXPECT_EQ(many.Table.EntryName[size_t(i)], name);
        EXPECT_EQ(many.Table.SizeAfter[size_t(i)][1], 1.0f);
    }
}

TEST(Catalogue, SizesStampsAndWhatIsLeftOut) {
    TempDrive t;
    t.Dir("BBS/SUB.ZIP");
    t.Sized("BBS/A.ZIP", 65535);
    t.Sized("BBS/B.ZIP", 32768);
    // 2^24 + 1 is the first whole number a float cannot hold; the catalogue has it as 16777216.
    t.Sized("BBS/C.ZIP", 16777217);
    t.File("BBS/D.ZIP");
    t.File("BBS/.E.ZIP");
    ASSERT_EQ(dos::SetFileStamp("C:\\BBS\\D.ZIP", dos::PackDate(1980, 1, 1), dos::PackTime(0, 0, 0)), 0);
    ASSERT_EQ(dos::SetFileStamp("C:\\BBS\\A.ZIP", dos::PackDate(2001, 9, 8), dos::PackTime(7, 6, 4)), 0);
    RunState run = CatalogueOf("\\BBS\\", "*.ZIP");
    // Six entries end in .ZIP; the directory SUB.ZIP and the name .E.ZIP, with its leading dot,
    // get no row.
    ASSERT_EQ(run.EntryCount, 4);
    EXPECT_EQ(run.SearchSpec, "C:\\BBS\\*.ZIP");
    const Catalogue& c = run.Table;
    EXPECT_EQ(c.EntryName[1], "A.ZIP");
    EXPECT_EQ(c.SizeBefore[1], 65535.0f);
    EXPECT_EQ(c.SizeBefore[2], 32768.0f);
    EXPECT_EQ(c.SizeBefore[3], 16777216.0f);
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(c.SizeAfter[3][size_t(p)], 16777216.0f);
    // Slot 0 stays 0; then come month, day, year, hour, minute and second. The seconds set above
    // are even, since a DOS time counts in steps of two.
    EXPECT_EQ(c.Stamp[4], (std::array<int16_t, 7>{0, 1, 1, 1980, 0, 0, 0}));
    EXPECT_EQ(c.Stamp[1], (std::array<int16_t, 7>{0, 9, 8, 2001, 7, 6, 4}));
}

TEST(Cycle, NewNameAndArchiveKind) {
    struct {
        const char* entry;
        const char* newName;
        bool arc;
    } cases[] = {
        {"OLD.ARC", "OLD.ZIP", true},
        {"NEW.ZIP", "NEW.ZIP", false},
        {"ARC.ARC", "ARC.ZIP", true},
        {"README", "README", false},
        {"X.ARK", "X.ARK", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(NewNameFor(c.entry), c.newName);
        EXPECT_EQ(IsArcArchive(c.entry), c.arc);
    }
}

}  // namespace
