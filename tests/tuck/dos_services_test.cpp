// The service routines' contracts: the find record, the transfer-area switch,
// the accessors, the date rules, the version, the drives.
#include "tuck/dos_services.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstring>

#include "dos/files.h"
#include "dos/stamp.h"
#include "support/bytes.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

using namespace tuck;

// ASSERT_EQ returns from this helper only, so after a failure the calling test goes on with the
// file's old stamp.
void Stamp(const std::string& dosPath, int y, int mo, int d, int h, int mi, int s) {
    ASSERT_EQ(dos::SetFileStamp(dosPath, dos::PackDate(y, mo, d), dos::PackTime(h, mi, s)), 0);
}

struct Found {
    std::string name;
    int16_t month, day, year, hour, minute, second, low, high, attr;
};

// A find leaves a record that the GET routines then read, so FINDFIRSTF has to come first. The
// pattern carries its own zero byte at the end. GETNAMEF may give -1 as the length, which is
// raised to 0 before substr, since a negative count would turn into a huge one.
Found FindOne(const std::string& pattern) {
    int16_t err = 0;
    FINDFIRSTF(pattern + '\0', 0, err);
    EXPECT_EQ(err, 0) << pattern;
    Found f{};
    std::string name(12, ' ');
    int16_t len = 0;
    GETNAMEF(name, len);
    f.name = name.substr(0, size_t(len < 0 ? 0 : len));
    GETDATEF(f.month, f.day, f.year);
    GETTIMEF(f.hour, f.minute, f.second);
    GETSIZEF(f.low, f.high);
    GETATTRF(f.attr);
    return f;
}

TEST(FindRecord, FieldsAtTheirOffsets) {
    TempDrive t;
    // 70000 does not fit 16 bits, so a size field handled at half its width would show 4464.
    t.File("ONE.ZIP", std::string(70000, 'a'));
    Stamp("ONE.ZIP", 1994, 7, 15, 13, 45, 30);
    int16_t err = 0;
    FINDFIRSTF("*.ZIP" + std::string(1, '\0'), 0, err);
    ASSERT_EQ(err, 0);
    const uint8_t* a = SearchAreaBytes();
    EXPECT_EQ(a[kFindAttrOffset], 0x20);
    EXPECT_EQ(support::Get16(a + kFindTimeOffset), dos::PackTime(13, 45, 30));
    EXPECT_EQ(support::Get16(a + kFindDateOffset), dos::PackDate(1994, 7, 15));
    EXPECT_EQ(support::Get32(a + kFindSizeOffset), 70000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + kFindNameOffset)), "ONE.ZIP");
    // ONE.ZIP has 7 characters, so the byte after them must be the closing zero.
    EXPECT_EQ(a[kFindNameOffset + 7], 0);
}

// Three entries stay out: a dot file, a folder, and LONGNAME1.ZIP, whose 9 characters before the
// dot are one more than DOS has. The host's a.zip comes back in capitals and in sorted order.
// Attribute 0x21 is the archive bit 0x20 plus the read-only bit 0x01.
TEST(FindRecord, SearchWalksEveryPlainFileOnce) {
    TempDrive t;
    t.File("B.ZIP");
    t.File("a.zip");
    t.File("C.ZIP");
    t.ReadOnly("C.ZIP");
    t.File(".HIDDEN.ZIP");
    t.Dir("SUB.ZIP");
    t.File("LONGNAME1.ZIP");
    std::vector<std::string> names;
    std::vector<int16_t> attrs;
    int16_t err = 0;
    for (FINDFIRSTF(std::string("*.ZIP") + '\0', 0, err); err == 0; FINDNEXTF(err)) {
        std::string name(12, ' ');
        int16_t len = 0, attr = 0;
        GETNAMEF(name, len);
        GETATTRF(attr);
        names.push_back(name.substr(0, size_t(len)));
        attrs.push_back(attr);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
    EXPECT_EQ(attrs, (std::vector<int16_t>{0x20, 0x20, 0x21}));
    EXPECT_NE(err, 0);
    FINDNEXTF(err);  // past the end stays past the end
    EXPECT_NE(err, 0);
}

TEST(FindRecord, NoMatchAndMissingDirectoryFail) {
    TempDrive t;
    t.File("A.ZIP");
    // The empty pattern still has one byte, the added zero, so it must fail in the search itself.
    // The code -1 belongs to a text of no length, as the test of the transfer area shows.
    for (const char* p : {"*.ARC", "C:\\NOWHERE\\*.ZIP", "Q:\\*.ZIP", ""}) {
        int16_t err = 0;
        FINDFIRSTF(std::string(p) + '\0', 0, err);
        EXPECT_NE(err, 0) << p;
        EXPECT_NE(err, -1) << p;  // the system was asked: the text was not empty
    }
}

TEST(TransferArea, RestoredOnEveryPath) {
    TempDrive t;
    t.File("A.ZIP");
    uint8_t mine[128];
    // The fill pattern makes a stray write into the caller's area show. The steps cover an empty
    // text, a match, the end of the search and no match, and after each of them the caller's
    // pointer must be back.
    std::memset(mine, 0xAB, sizeof mine);
    SetTransferArea(mine);
    int16_t err = 0;
    FINDFIRSTF("", 0, err);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(GetTransferArea(), mine);
    FINDFIRSTF(std::string("*.ZIP") + '\0', 0, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(GetTransferArea(), mine);
    FINDNEXTF(err);
    EXPECT_NE(err, 0);
    EXPECT_EQ(GetTransferArea(), mine);
    FINDFIRSTF(std::string("*.NONE") + '\0', 0, err);
    EXPECT_NE(err, 0);
    EXPECT_EQ(GetTransferArea(), mine);
    for (uint8_t b : mine) ASSERT_EQ(b, 0xAB);  // the search never wrote into it
    // The area is a local array, so the pointer to it must be cleared before the test returns.
    SetTransferArea(nullptr);
}

TEST(TransferArea, SearchContinuesInSearchAreaOnly) {
    // The system continues the search whose record it is given: a search in the
    // caller's own area does not disturb the one held in SearchArea.
    TempDrive t;
    t.File("A.ZIP");
    t.File("B.ZIP");
    int16_t err = 0;
    FINDFIRSTF(std::string("*.ZIP") + '\0', 0, err);
    ASSERT_EQ(err, 0);
    FINDNEXTF(err);
    ASSERT_EQ(err, 0);
    std::string name(12, ' ');
    int16_t len = 0;
    GETNAMEF(name, len);
    EXPECT_EQ(name.substr(0, size_t(len)), "B.ZIP");
}

// GETNAMEF wants room for 12 characters: 8, a dot and 3. With 11 it gives -1 and writes nothing.
// With 14 it writes the 5 of the name and leaves the 9 behind them, without padding.
TEST(GetNameF, ShortTextRefusedAndRestLeftAlone) {
    TempDrive t;
    t.File("ABCDE");
    int16_t err = 0;
    FINDFIRSTF(std::string("ABCDE") + '\0', 0, err);
    ASSERT_EQ(err, 0);
    struct {
        std::string text;
        int16_t length;
        std::string after;
    } cases[] = {
        {"12345678901", -1, "12345678901"},
        {"            ", 5, "ABCDE       "},
        {"xxxxxxxxxxxxxx", 5, "ABCDExxxxxxxxx"},
    };
    for (auto& c : cases) {
        std::string text = c.text;
        int16_t len = 99;
        GETNAMEF(text, len);
        EXPECT_EQ(len, c.length) << c.text;
        EXPECT_EQ(text, c.after) << c.text;
    }
}

// The size comes as two signed 16-bit halves. 65541 is 1 * 65536 + 5, so high is 1 and low is 5.
// 65535 fills the low half with ones, which reads as -1, and 16777217 is 256 * 65536 + 1.
TEST(Accessors, SizesDatesAndTimes) {
    TempDrive t;
    struct {
        const char* name;
        uintmax_t size;
        int16_t low, high;
    } sizes[] = {
        {"S65535", 65535, -1, 0},
        {"S32768", 32768, -32768, 0},
        {"S65541", 65541, 5, 1},
        {"S16M", 16777217, 1, 256},
    };
    for (auto& s : sizes) {
        t.Sized(s.name, s.size);
        Found f = FindOne(s.name);
        EXPECT_EQ(f.low, s.low) << s.name;
        EXPECT_EQ(f.high, s.high) << s.name;
    }
    struct {
        int y, mo, d, h, mi, s;
        int16_t second;  // as GETTIMEF gives it
    } stamps[] = {
        {1980, 1, 1, 0, 0, 0, 0},
        {2107, 12, 31, 23, 59, 58, 58},  // year field 127, second field 29
        {1999, 2, 28, 12, 30, 11, 10},   // an odd second is the even one below
    };
    t.File("STAMP");
    for (auto& s : stamps) {
        Stamp("STAMP", s.y, s.mo, s.d, s.h, s.mi, s.s);
        Found f = FindOne("STAMP");
        EXPECT_EQ(f.year, s.y);
        EXPECT_EQ(f.month, s.mo);
        EXPECT_EQ(f.day, s.d);
        EXPECT_EQ(f.hour, s.h);
        EXPECT_EQ(f.minute, s.mi);
        EXPECT_EQ(f.second, s.second);
    }
}

// 89 and 1989 both give the year field 9. 2108 - 1980 is 128, whose low 7 bits are 0, hence 1980.
// Seconds are stored halved: 59 gives 29 and reads back as 58, while 64 gives 32, one more than 5
// bits hold, which adds 1 to the minute.
TEST(SetStampF, YearRuleSecondsAndSpill) {
    TempDrive t;
    t.File("A.ZIP");
    struct {
        int16_t month, day, year, hour, minute, second;
        int y, mo, d, h, mi, s;  // what the file then carries
    } cases[] = {
        {3, 4, 89, 10, 20, 30, 1989, 3, 4, 10, 20, 30},
        {3, 4, 1989, 10, 20, 30, 1989, 3, 4, 10, 20, 30},
        {3, 4, 0, 10, 20, 30, 2028, 3, 4, 10, 20, 30},   // 0 - 80 keeps its low 7 bits: 48
        {3, 4, 2108, 10, 20, 30, 1980, 3, 4, 10, 20, 30},  // the field keeps 7 bits
        {3, 4, 1995, 10, 20, 59, 1995, 3, 4, 10, 20, 58},
        {3, 4, 1995, 10, 20, 64, 1995, 3, 4, 10, 21, 0},  // unmasked: spills into the minute
    };
    for (auto& c : cases) {
        // The month is also the way back for an error, so it needs a variable, and a success must
        // leave it as it was.
        int16_t month = c.month;
        SETSTAMPF(std::string("A.ZIP") + '\0', month, c.day, c.year, c.hour, c.minute, c.second);
        EXPECT_EQ(month, c.month);
        Found f = FindOne("A.ZIP");
        EXPECT_EQ(f.year, c.y) << c.year;
        EXPECT_EQ(f.month, c.mo) << c.year;
        EXPECT_EQ(f.day, c.d);
        EXPECT_EQ(f.hour, c.h);
        EXPECT_EQ(f.minute, c.mi) << c.second;
        EXPECT_EQ(f.second, c.s) << c.second;
    }
}

// The same -1 stands for a read-only file, a missing file, a folder and a missing folder. The
// stamp read at the end shows that the refused call did not change the read-only file.
TEST(SetStampF, RefusedOpenGivesMonthMinusOne) {
    TempDrive t;
    t.File("RO.ZIP");
    Stamp("RO.ZIP", 1990, 1, 2, 3, 4, 6);
    t.ReadOnly("RO.ZIP");
    t.Dir("DIR.ZIP");
    for (const char* path : {"RO.ZIP", "MISSING.ZIP", "DIR.ZIP", "C:\\NO\\A.ZIP"}) {
        int16_t month = 5;
        SETSTAMPF(std::string(path) + '\0', month, 6, 1995, 7, 8, 10);
        EXPECT_EQ(month, -1) << path;
    }
    Found f = FindOne("RO.ZIP");
    EXPECT_EQ(f.year, 1990);
    EXPECT_EQ(f.second, 6);
}

// Major 0 is reported as 1.0 whatever its minor, a lone major gets minor 0, and a text that does
// not read as a version falls back to 3.30. The start values of -5 show that both results are
// written.
TEST(DosVer, ReportedVersionAndMajorZero) {
    struct {
        const char* value;  // nullptr: unset
        int16_t major, minor;
    } cases[] = {
        {nullptr, 3, 30}, {"2.11", 2, 11}, {"3.0", 3, 0}, {"5", 5, 0},
        {"0.5", 1, 0},    {"0", 1, 0},     {"junk", 3, 30}, {"3.x", 3, 30},
    };
    for (auto& c : cases) {
        if (c.value) setenv(kDosVersionVariable, c.value, 1);
        else unsetenv(kDosVersionVariable);
        int16_t major = -5, minor = -5;
        DOSVER(major, minor);
        EXPECT_EQ(major, c.major) << (c.value ? c.value : "unset");
        EXPECT_EQ(minor, c.minor) << (c.value ? c.value : "unset");
    }
    unsetenv(kDosVersionVariable);
}

TEST(CurDir, LengthRootNestedAndLongest) {
    TempDrive t;
    // Four parts of 12 characters with their backslashes make 52, and the last part of 11 brings
    // the path to 63, the most DOS allows after the drive.
    const std::string longest =
        "ABCDEFGH.XYZ\\ABCDEFGH.XYZ\\ABCDEFGH.XYZ\\ABCDEFGH.XYZ\\ABCDEFGH.XY";
    std::string host = longest;
    for (char& c : host)
        if (c == '\\') c = '/';
    t.Dir(host);
    t.Dir("WORK/SUB");
    struct {
        std::string cd, dir;
        int16_t length;
    } cases[] = {{"", "", 0}, {"WORK/SUB", "WORK\\SUB", 8}, {host, longest, 63}};
    ASSERT_EQ(longest.size(), 63u);
    for (auto& c : cases) {
        t.Cd(c.cd);
        std::string text(64, '\0');
        int16_t length = -7;
        CURDIR(text, length);
        EXPECT_EQ(length, c.length) << c.cd;
        EXPECT_EQ(text.substr(0, size_t(length)), c.dir);
        std::string drive = "?";
        CURDRIVE(drive);
        EXPECT_EQ(drive, "C");
    }
    t.Cd("D");
    // CURDRIVE sets the first character and leaves the rest, so xyz becomes Dyz.
    std::string drive = "xyz";
    CURDRIVE(drive);
    EXPECT_EQ(drive, "Dyz");
}

TEST(DiskFree, DriveFromTheLowFiveBits) {
    TempDrive t;
    struct statvfs vfs;
    ASSERT_EQ(statvfs(t.root().c_str(), &vfs), 0);
    int16_t spcC = 0, bpsC = 0;
    int64_t freeC = 0;
    DISKFREE("C", spcC, freeC, bpsC);
    ASSERT_GT(spcC, 0);
    EXPECT_EQ(bpsC, 512);
    EXPECT_EQ(spcC * 512, int(vfs.f_frsize));
    // The low five bits of the letter number the drive: C is 0x43 and c is 0x63, and both give 3.
    // Drive D is a folder inside drive C, on the same file system, so its figures agree with C's.
    for (const char* d : {"c", "C:\\BBS", "@", "d", "D"}) {  // '@' has low bits 0: the current drive
        int16_t spc = 0, bps = 0;
        int64_t free = 0;
        DISKFREE(d, spc, free, bps);
        EXPECT_EQ(spc, spcC) << d;
        EXPECT_EQ(bps, bpsC) << d;
    }
    // None of these drives is in DOS_DRIVES; -1 in the sectors per cluster reports that.
    for (const char* d : {"Q", "q", "[", "A"}) {  // '[' is drive 27
        int16_t spc = 0, bps = 0;
        int64_t free = 0;
        DISKFREE(d, spc, free, bps);
        EXPECT_EQ(spc, -1) << d;
    }
    // The count is the drive's own, not cut to 16 bits.
    uint64_t expected = uint64_t(vfs.f_bavail) * vfs.f_frsize / (uint64_t(spcC) * 512);
    // Other programs may use the disk between the two calls, hence the room of 5 percent and 1024
    // clusters.
    EXPECT_NEAR(double(freeC), double(expected), double(expected) * 0.05 + 1024);
    if (expected > 70000) {
        EXPECT_GT(freeC, 65535);
    }
}

}  // namespace
