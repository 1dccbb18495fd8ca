// The command interpreter run as tuck runs it: "/C" and a DOS command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sandbox.h"

namespace {

struct Interpreter : testing::Test {
    Sandbox s;
    void SetUp() override {
        s.Dir("OUT");
        s.File("WORK/NEW.ZIP", "new archive bytes");
        s.SetTime("WORK/NEW.ZIP", "199107080910.12");
        s.StandIn("echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\nexit ${EXIT_WITH:-0}\n");
    }
    RunOutput Command(const std::string& line, const std::map<std::string, std::string>& env = {}) {
        return s.Run("command", {"/C", line}, "", "WORK", env);
    }
};

// The three spellings lead to the same file. The first round creates it and the next two replace
// it; the third also shows that a destination typed in lower case leaves the host name in
// capitals.
TEST_F(Interpreter, CopyIntoDirectoryKeepsNameAndDate) {
    for (const char* dest : {"C:\\OUT", "C:\\OUT\\", "c:\\out\\new.zip"}) {
        RunOutput out = Command(std::string("copy NEW.ZIP ") + dest);
        EXPECT_EQ(out.screen, "        1 file(s) copied\n") << dest;
        EXPECT_EQ(out.exitCode, 0);
        EXPECT_EQ(s.Content("OUT/NEW.ZIP"), "new archive bytes");
        EXPECT_EQ(s.Mtime("OUT/NEW.ZIP"), s.Mtime("WORK/NEW.ZIP"));
        EXPECT_EQ(s.List("OUT"), std::vector<std::string>{"NEW.ZIP"});  // no temporary left
    }
}

// DOS ignores case, so NEW.ZIP means the host file new.zip and its content goes under that name. A
// second host file beside it would give DOS two files of one name.
TEST_F(Interpreter, CopyReplacesKeepingTheHostName) {
    s.File("OUT/new.zip", "old");
    RunOutput out = Command("copy NEW.ZIP C:\\OUT\\NEW.ZIP");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(s.List("OUT"), std::vector<std::string>{"new.zip"});
    EXPECT_EQ(s.Content("OUT/new.zip"), "new archive bytes");
}

TEST_F(Interpreter, CopyRefusals) {
    s.File("OUT/NEW.ZIP", "read-only");
    // Makes the first case fail; the content compared after the loop shows that the refused copy
    // left the file as it was.
    s.ReadOnly("OUT/NEW.ZIP");
    struct {
        const char* line;
        const char* screen;
    } cases[] = {
        {"copy NEW.ZIP C:\\OUT", "Access denied\n"},
        {"copy NONE.ZIP C:\\OUT", "File not found - NONE.ZIP\n"},
        {"copy NEW.ZIP C:\\WORK", "File cannot be copied onto itself\n"},
        {"copy NEW.ZIP C:\\NOWHERE\\X.ZIP", "Invalid directory\n"},
        {"copy", "Required parameter missing\n"},
        {"copy *.ZIP C:\\OUT", "Wildcards are not supported by this copy\n"},
        {"copy NEW.ZIP C:\\OUT\\*.BAK", "Wildcards are not supported by this copy\n"},
        // A file that no DOS program could name again, or a device.
        {"copy NEW.ZIP C:\\OUT\\LONGFILENAME.TXT", "Invalid destination name - LONGFILENAME.TXT\n"},
        {"copy NEW.ZIP C:\\OUT\\A.ZIPX", "Invalid destination name - A.ZIPX\n"},
        {"copy NEW.ZIP C:\\OUT\\NUL.ZIP", "Invalid destination name - NUL.ZIP\n"},
        {"copy NEW.ZIP c:\\out\\com1", "Invalid destination name - COM1\n"},
    };
    for (auto& c : cases) {
        RunOutput out = Command(c.line);
        // A refusal prints its reason, then a count of 0, and ends with 1. The destination typed
        // as com1 comes back as COM1, because the message shows the name in capitals.
        EXPECT_EQ(out.screen, std::string(c.screen) + "        0 file(s) copied\n") << c.line;
        EXPECT_EQ(out.exitCode, 1) << c.line;
    }
    EXPECT_EQ(s.Content("OUT/NEW.ZIP"), "read-only");
    EXPECT_EQ(s.List("OUT"), std::vector<std::string>{"NEW.ZIP"});
    EXPECT_EQ(s.Content("WORK/NEW.ZIP"), "new archive bytes");
}

// The words must arrive as plain text: $HOME, *.*, quotes, > and | are left alone, and two blanks
// in a row make no empty argument. /c works as /C, and /Cechoargs shows that the blank after the
// switch may be missing. A program's own exit code comes back (7), an unknown program gives 127,
// and a call without /C gives 1.
TEST_F(Interpreter, ProgramsGetTheLineSplitAtBlanksWithoutAShell) {
    struct {
        std::vector<std::string> args;
        const char* screen;
        int exitCode;
        std::map<std::string, std::string> env;
    } cases[] = {
        {{"/C", "echoargs a  b>c $HOME *.* 'q' |x"}, "[a][b>c][$HOME][*.*]['q'][|x]\n", 0, {}},
        {{"/c", "ECHOARGS.EXE C:\\BBS\\A.ZIP"}, "[C:\\BBS\\A.ZIP]\n", 0, {}},
        {{"/C", "echoargs"}, "\n", 7, {{"EXIT_WITH", "7"}}},
        {{"/Cechoargs", "x"}, "[x]\n", 0, {}},
        {{"/C", "nosuch a b"}, "Bad command or file name\n", 127, {}},
        {{"echoargs", "x"}, "Usage: command /C command-line\n", 1, {}},
    };
    for (auto& c : cases) {
        RunOutput out = s.Run("command", c.args, "", "WORK", c.env);
        EXPECT_EQ(out.screen, c.screen) << c.args.back();
        EXPECT_EQ(out.exitCode, c.exitCode) << c.args.back();
    }
}

// tuck tells the copy which file it proved (DOS_REPLACE_ONLY): a destination
// that has become another file since is not replaced.
TEST_F(Interpreter, CopyReplacesOnlyTheFileItsCallerProved) {
    // Joins device, inode, size and modification time in nanoseconds with colons. The cast to 64
    // bits comes before the multiplication, so the product is not computed in a narrower type.
    auto identity = [&](const std::string& rel) {
        struct stat st;
        stat(s.Host(rel).c_str(), &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
               ":" + std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    };
    s.File("OUT/NEW.ZIP", "the proven old archive");
    // Serves in the table as a mark for "use the proof". The loop takes a fresh identity for such
    // a case, because rewriting and redating the file changes it.
    const std::string proven = identity("OUT/NEW.ZIP");
    struct {
        const char* what;
        std::string expect;
        const char* meanwhile;  // written over the destination after the proof
        bool copied;
    } cases[] = {
        {"the proven file", proven, nullptr, true},
        {"a name that was free", "absent", nullptr, false},
        {"rewritten since", proven, "another program's archive", false},
    };
    for (auto& c : cases) {
        s.File("OUT/NEW.ZIP", "the proven old archive");
        s.SetTime("OUT/NEW.ZIP", "199001010000.00");
        std::string expect = c.expect == proven ? identity("OUT/NEW.ZIP") : c.expect;
        // Written after the identity was taken, so size and time no longer fit the proof and the
        // copy must answer with a sharing violation.
        if (c.meanwhile) s.File("OUT/NEW.ZIP", c.meanwhile);
        const std::string before = s.Content("OUT/NEW.ZIP");
        RunOutput out = Command("copy NEW.ZIP C:\\OUT", {{"DOS_REPLACE_ONLY", expect}});
        EXPECT_EQ(out.screen, c.copied ? "        1 file(s) copied\n" : "Sharing violation\n        0 file(s) copied\n")
            << c.what;
        EXPECT_EQ(out.exitCode == 0, c.copied) << c.what;
        EXPECT_EQ(s.Content("OUT/NEW.ZIP"), c.copied ? "new archive bytes" : before) << c.what;
        EXPECT_EQ(s.List("OUT"), std::vector<std::string>{"NEW.ZIP"}) << c.what;
    }
}

}  // namespace
