// The converter's text helpers and the reading of "MOLT.DAT".
#include <gtest/gtest.h>

#include <string>

#include "molt/log.h"
#include "molt/startup.h"
#include "molt/workdir.h"

namespace {

using molt::Text;

// Both ends of each half day are in the table: hours 0 and 12 both show as 12, and 11:59 and 23:59
// are the last minutes of am and pm. The hour is padded too, so 9:05 gives "09:05 am".
TEST(MoltText, TimeTextIsTwelveHour) {
    const struct { int hour, minute; const char* text; } cases[] = {
        {0, 7, "12:07 am"},  {0, 30, "12:30 am"}, {9, 5, "09:05 am"},  {11, 59, "11:59 am"},
        {12, 0, "12:00 pm"}, {12, 59, "12:59 pm"}, {13, 0, "01:00 pm"}, {21, 5, "09:05 pm"},
        {23, 59, "11:59 pm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(molt::TimeTextOf(c.hour, c.minute), c.text) << c.hour << ":" << c.minute;
}

// Months count from 1, so 3 gives "Mar", and a one-digit day gets a leading zero.
TEST(MoltText, DateTextHasTwoDigitDay) {
    EXPECT_EQ(molt::DateTextOf(1990, 3, 1), "01 Mar 1990");
    EXPECT_EQ(molt::DateTextOf(1989, 10, 31), "31 Oct 1989");
    EXPECT_EQ(molt::DateTextOf(1989, 12, 5), "05 Dec 1989");
    EXPECT_EQ(molt::DateTextOf(2026, 1, 20), "20 Jan 2026");
}

TEST(MoltText, IntTextIsPlainDecimal) {
    EXPECT_EQ(molt::IntText(0), "0");
    EXPECT_EQ(molt::IntText(-1115), "-1115");
    EXPECT_EQ(molt::IntText(10240), "10240");
    // The smallest value has no positive counterpart in 32 bits, so a conversion that simply
    // negates it first would overflow.
    EXPECT_EQ(molt::IntText(INT32_MIN), "-2147483648");
    EXPECT_EQ(molt::IntText(INT32_MAX), "2147483647");
}

TEST(MoltText, UpperCopyChangesOnlyAtoZ) {
    EXPECT_EQ(molt::UpperCopy("c:\\utils\\blah.arc"), "C:\\UTILS\\BLAH.ARC");
    EXPECT_EQ(molt::UpperCopy("l"), "L");
    EXPECT_EQ(molt::UpperCopy(""), "");
    // The backquote stands just below 'a' in ASCII and the brace just above 'z', so an
    // upper-casing range that is off by one at either end fails here.
    EXPECT_EQ(molt::UpperCopy("a1-_{}`~z"), "A1-_{}`~Z");
    EXPECT_EQ(molt::UpperCopy("\x82t\x90\x84"), "\x82T\x90\x84");  // é, É, ä stay
}

TEST(MoltText, FixedTextsCut) {
    // Five characters meet a capacity of four: the surplus is dropped from the end without an
    // error.
    Text<4> ext = ".ZIPX";
    EXPECT_EQ(ext, ".ZIP");
    Text<8> name = "";
    for (char c : std::string("ABCDEFGHIJ")) name.Append(c);
    EXPECT_EQ(name, "ABCDEFGH");
}

TEST(MoltPath, SplitKeepsCapacities) {
    // The name starts after the last backslash or colon, and the extension at the first dot after
    // that, which is why "FOO.TAR.GZ" gives ".TAR". The extension's four characters include its
    // dot. A name of more than eight characters is cut without spilling into the extension.
    const struct { const char* path; const char* dir; const char* name; const char* ext; } cases[] = {
        {"C:\\DL\\*.ZIP", "C:\\DL\\", "*", ".ZIP"},
        {"*.ZIP", "", "*", ".ZIP"},
        {"C:FOO.ARC", "C:", "FOO", ".ARC"},
        {"C:\\DL\\FOO", "C:\\DL\\", "FOO", ""},
        {"C:\\A.B\\FOO.ZIP", "C:\\A.B\\", "FOO", ".ZIP"},  // a dot in the directory
        {"C:\\DL\\LONGERNAME.ARCHIVE", "C:\\DL\\", "LONGERNA", ".ARC"},
        {"FOO.TAR.GZ", "", "FOO", ".TAR"},
        {"C:\\DL\\", "C:\\DL\\", "", ""},
        {"", "", "", ""},
        {"DT", "", "DT", ""},
    };
    for (const auto& c : cases) {
        Text<67> dir;
        Text<8> name;
        Text<4> ext;
        molt::SplitPath(c.path, dir, name, ext);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    // The directory part is 3 + 70 + 1 = 74 characters, and the first 67 of them are kept. The
    // name must still be taken from behind the whole directory, not from behind the cut.
    std::string longDir = "C:\\" + std::string(70, 'D') + "\\F.ZIP";
    Text<67> dir;
    Text<8> name;
    Text<4> ext;
    molt::SplitPath(longDir, dir, name, ext);
    EXPECT_EQ(dir, longDir.substr(0, 67));
    EXPECT_EQ(name, "F");
}

TEST(MoltCommandLine, WordsAreRunsAboveBlank) {
    // The program's own name is skipped. Space, tab and 0x01 all separate words, and so does the
    // end of an argument; the blank and the empty argument add no word.
    const char* argv[] = {"molt", "d", "c:\\dl\\*.zip", "a\tb", " ", "", "x\x01y"};
    auto words = molt::CommandWords(7, const_cast<char**>(argv));
    std::vector<std::string> expected = {"d", "c:\\dl\\*.zip", "a", "b", "x", "y"};
    EXPECT_EQ(words, expected);
    // The two UTF-8 bytes of é come back as the single byte 0x82, its code in the DOS character
    // set.
    const char* utf8[] = {"molt", "caf\xC3\xA9.zip"};
    EXPECT_EQ(molt::CommandWords(2, const_cast<char**>(utf8)),
              std::vector<std::string>{"caf\x82.zip"});
    const char* none[] = {"molt", "  "};
    EXPECT_TRUE(molt::CommandWords(2, const_cast<char**>(none)).empty());
}

// Lines 1 to 7 of a configuration, CR LF ended.
std::string Head(const char* end = "\r\n") {
    std::string s;
    for (int i = 1; i <= 7; ++i) s += "line " + std::to_string(i) + end;
    return s;
}

TEST(MoltConfig, ReadsLinesEightToTwelveAsDosText) {
    const std::string hundred(100, 'X');
    const struct {
        const char* what;
        std::string data;
        std::vector<std::string> settings;
    } cases[] = {
        {"CR LF lines", Head() + "A.EXE\r\nZ.EXE\r\nP.EXE\r\nL.EXE\r\nC:\\W\r\nline 13\r\n",
         {"A.EXE", "Z.EXE", "P.EXE", "L.EXE", "C:\\W"}},
        {"CR alone ends a line", Head("\r") + "A\rZ\rP\rL\rW\r", {"A", "Z", "P", "L", "W"}},
        {"no end after the last line", Head() + "A\r\nZ\r\nP\r\nL\r\nW", {"A", "Z", "P", "L", "W"}},
        {"LF alone does not end a line", Head("\n") + "A\nZ\nP\nL\nW\n", {"", "", "", "", ""}},
        {"LF alone is part of a setting", Head() + "A\nB\r\nZ\r\n", {"A\nB", "Z", "", "", ""}},
        {"only one LF belongs to the line end", Head() + "A\r\n\nZ\r\n", {"A", "\nZ", "", "", ""}},
        {"blank lines and trailing blanks stay", Head() + "\r\n Z \r\nP  \r\n\r\nW\r\n",
         {"", " Z ", "P  ", "", "W"}},
        {"100 characters give 80", Head() + hundred + "\r\nZ\r\n",
         {std::string(80, 'X'), "Z", "", "", ""}},
        {"Ctrl-Z ends the file", Head() + "A\r\nZ\x1aP\r\nL\r\nW\r\n", {"A", "Z", "", "", ""}},
        {"fewer than twelve lines", Head() + "A\r\n", {"A", "", "", "", ""}},
        {"empty file", "", {"", "", "", "", ""}},
        {"Ctrl-Z in the free text", "x\x1a" + Head() + "A\r\n", {"", "", "", "", ""}},
        {"case and blanks as written", Head() + "c:\\bin\\Pkunpak.exe\r\n",
         {"c:\\bin\\Pkunpak.exe", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        // A fresh reader for each row, since it keeps its place in the file between calls of Feed.
        molt::ConfigReader reader;
        for (char ch : c.data)
            if (!reader.Feed(ch)) break;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(reader.settings().lines[i].str(), c.settings[size_t(i)])
                << c.what << ", line " << i + 8;
    }
}

TEST(MoltConfig, StopsAfterLineTwelve) {
    molt::ConfigReader reader;
    std::string data = Head() + "A\r\nZ\r\nP\r\nL\r\nW";
    for (char ch : data) ASSERT_TRUE(reader.Feed(ch));
    EXPECT_FALSE(reader.Feed('\r'));
    EXPECT_FALSE(reader.Feed('X'));
    EXPECT_EQ(reader.settings().lines[4].str(), "W");
}

}  // namespace
