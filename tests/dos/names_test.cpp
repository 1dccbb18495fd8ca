#include <gtest/gtest.h>

#include "dos/batch.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/names.h"
#include "dos/stamp.h"
#include "support/snapshot.h"
#include "support/temp_drive.h"

using support::TempDrive;
using support::Snapshot;

namespace {

struct WildCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(WildMatch, FollowsFindFirstRules) {
    const WildCase cases[] = {
        {"*.*", "README", true},      {"*.*", "A.TXT", true},
        {"*", "README", true},        {"*", "A.TXT", false},  // '*' stops at the dot
        {"*.ZIP", "FILE.ZIP", true},  {"*.ZIP", "FILE.ZI", false},
        {"*.zip", "FILE.ZIP", true},
        {"A?.?", "A.B", true},        // '?' matches nothing at the end of a part
        {"A?.?", "AB.C", true},       {"A?.?", "ABC.D", false},
        {"????????.???", "ABCDEFGH.IJK", true}, {"?", "AB", false},
        {"F*X.ZIP", "FOO.ZIP", true}, // after '*' the rest of the part is wild
        {"*.", "README", true},       {"*.", "A.TXT", false},
        {"ABCDEFGHIJ.ZIP", "ABCDEFGH.ZIP", true},  // cut at eight, as DOS does
        {"OLD.ZIP", "OLD.ZIP", true}, {"OLD.ZIP", "OLD1.ZIP", false},
        {"*.A*", "X.ARC", true},      {"*.A*", "X.ZIP", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::WildMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Names, ValidityOf83) {
    const std::pair<const char*, bool> cases[] = {
        {"A", true},           {"ABCDEFGH.IJK", true}, {"ABCDEFGHI", false},
        {"A.BCDE", false},     {"A.", false},          {".A", false},
        {"A B", false},        {"A+B", false},         {"A*B", false},
        {"A.B.C", false},      {"", false},            {"\x82T\x90.TXT", true},
        {"A;1", false},        {"A[1]", false},        {"$$$.TMP", true},
        {"A-B_C~1.!!!", true}, {"A\\B", false},        {"A/B", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::IsValidName83(c.first), c.second) << c.first;
}

TEST(Names, CodePage437RoundTrip) {
    std::string dos;
    ASSERT_TRUE(dos::Utf8ToCp437("CAF\xC3\x89.TXT", dos));  // "CAFÉ.TXT"
    EXPECT_EQ(dos, "CAF\x90.TXT");
    EXPECT_EQ(dos::Cp437ToUtf8(dos), "CAF\xC3\x89.TXT");
    for (int b = 0; b < 256; ++b) {
        std::string one(1, char(b)), back;
        ASSERT_TRUE(dos::Utf8ToCp437(dos::Cp437ToUtf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
    EXPECT_FALSE(dos::Utf8ToCp437("\xE2\x82\xAC", dos));  // the euro sign has no form
    EXPECT_FALSE(dos::Utf8ToCp437("\xC3", dos));          // cut short
    EXPECT_FALSE(dos::Utf8ToCp437("\xC0\xA0", dos));      // overlong
    EXPECT_EQ(dos::Upper("abc\x82z"), "ABC\x82Z");        // only a-z fold
    EXPECT_EQ(dos::HostTextToDos("/srv/caf\xC3\xA9"), "/srv/caf\x82");
    EXPECT_EQ(dos::HostTextToDos("/srv/\xE2\x82\xAC/x"), "/srv/?" "?" "?/x");  // no form: marked
}

TEST(Names, CommandTailSplitsAtBlanks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(dos::SplitCommandTail(" a C:\\X\\Y.ARC  C:\\WORK "), (V{"a", "C:\\X\\Y.ARC", "C:\\WORK"}));
    EXPECT_EQ(dos::SplitCommandTail(""), V{});
    EXPECT_EQ(dos::SplitCommandTail("x>y|z"), V{"x>y|z"});  // nothing is a shell character
}

TEST(Stamp, PackedDatesBothWays) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        time_t t;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {315532800, 1980, 1, 1, 0, 0, 0},        // the first DOS moment
        {0, 1980, 1, 1, 0, 0, 0},                // before 1980: clamped
        {946684799, 1999, 12, 31, 23, 59, 58},   // odd second: the even one below
        {4354819200LL, 2107, 12, 31, 23, 59, 58},  // 2108: clamped
        {1000000000, 2001, 9, 9, 1, 46, 40},
    };
    for (const auto& c : cases) {
        uint16_t date, time;
        dos::UnixToDos(c.t, date, time);
        EXPECT_EQ(dos::DateYear(date), c.y) << c.t;
        EXPECT_EQ(dos::DateMonth(date), c.mo) << c.t;
        EXPECT_EQ(dos::DateDay(date), c.d) << c.t;
        EXPECT_EQ(dos::TimeHour(time), c.h) << c.t;
        EXPECT_EQ(dos::TimeMinute(time), c.mi) << c.t;
        EXPECT_EQ(dos::TimeSecond(time), c.s) << c.t;
        if (c.t == 1000000000) {
            EXPECT_EQ(dos::DosToUnix(date, time), c.t);
        }
    }
    EXPECT_EQ(dos::PackDate(2107, 12, 31), 0xFF9F);
    EXPECT_EQ(dos::PackTime(23, 59, 58), 0xBF7D);
}

}  // namespace

namespace {

// A device name is no file: every way of creating a file under one is refused,
// and nothing appears on the host.
TEST(DeviceNames, AreRefusedWhereverAFileIsCreated) {
    TempDrive t;
    for (const char* name : {"CON", "nul.txt", "Aux", "COM1", "COM4.X", "LPT1.DOC", "LPT3", "PRN",
                             "CLOCK$"}) {
        EXPECT_TRUE(dos::IsDeviceName(name)) << name;
        dos::File f;
        EXPECT_EQ(f.Create(name), dos::kAccessDenied) << name;
        EXPECT_EQ(f.Append(name), dos::kAccessDenied) << name;
        dos::AtomicOutput out;
        EXPECT_EQ(out.Begin(name), dos::kAccessDenied) << name;
        EXPECT_EQ(dos::MakeDir(name), dos::kAccessDenied) << name;
        dos::Batch batch;
        ASSERT_EQ(batch.Open(""), 0);
        EXPECT_EQ(batch.Begin(name), dos::kAccessDenied) << name;
    }
    t.File("x.txt");
    EXPECT_EQ(dos::RenameFile("X.TXT", "NUL"), dos::kAccessDenied);
    for (const char* name : {"COM5", "LPT4", "CONFIG.SYS", "NULL", "CLOCK"})
        EXPECT_FALSE(dos::IsDeviceName(name)) << name;
    EXPECT_EQ(Snapshot(t.root()).size(), 2u);  // x.txt and drive D's folder
}

// Nor is a name that no DOS name reaches again: a trailing blank (a settings
// line), a blank inside, a name longer than 8.3.
TEST(NamesDosCannotHold, AreRefusedWhereverAFileIsCreated) {
    TempDrive t;
    for (const char* name : {"WORK ", "A B.TXT", "LONGNAMEXX.LZH", "A.TEXT", "A.TXT "}) {
        dos::File f;
        EXPECT_EQ(f.Create(name), dos::kAccessDenied) << name;
        dos::AtomicOutput out;
        EXPECT_EQ(out.Begin(name), dos::kAccessDenied) << name;
        EXPECT_EQ(dos::MakeDir(name), dos::kAccessDenied) << name;
    }
    EXPECT_EQ(Snapshot(t.root()).size(), 1u);  // drive D's folder
}

}  // namespace
