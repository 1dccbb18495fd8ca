// A signal to tuck or molt alone, as a supervisor or `timeout` sends it, while
// an archiver that they started runs: the archiver is stopped too and waited
// for, what the run had unpacked is gone, and the program ends by the signal.
// Ctrl-C stays DOS's Ctrl-Break: "*Break*", exit code 0, nothing cleaned up;
// but the archiver is still stopped and waited for.
#include <gtest/gtest.h>

#include "area.h"

namespace robust {
namespace {

// An archiver that hangs until it is signalled, then takes a moment to end:
// "stopped" is there only if whoever signalled it waited for it.
std::string HangingArchiver(const Area& a) {
    return "trap 'kill $! 2>/dev/null; sleep 0.3; echo > \"" + a.Tools("stopped") +
           "\"; exit 1' TERM HUP INT\n"
           "echo > \"" + a.Tools("started") + "\"\n"
           "sleep 30 &\n"
           "wait $!\n";
}

// MOLT.DAT naming our unpackers, the given LHARC and C:\LZWORK.
std::string MoltSettings(const std::string& lharc) {
    return "MOLT.DAT\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + Area::Bin("pkunpak") + "\r\n" + Area::Bin("pkunzip") +
           "\r\n" + Area::Bin("pak") + "\r\n" + lharc + "\r\nC:\\LZWORK\r\n";
}

enum Tool { kTuck, kMolt };

struct StopCase {
    const char* what;
    Tool tool;
    int signal;
    Ending ending;
    bool cleared;  // the unpacked files are gone
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, ChildIsStoppedAndWaitedFor) {
    const StopCase& c = GetParam();
    Area a;
    a.Dir("FILES");
    a.Zip("FILES/A.ZIP", {{"ONE.TXT", std::string(5000, '1')}, {"TWO.TXT", "two"}});
    const std::string zip = a.Content("FILES/A.ZIP");
    pid_t pid;
    std::string unpacked;  // the folder the archive was unpacked into
    if (c.tool == kTuck) {
        a.Dir("WORK");
        a.Script("pkzip", HangingArchiver(a));  // found first along PATH by command
        pid = a.Start(Area::Bin("tuck"), {"C:\\FILES\\*.ZIP"}, "WORK");
        unpacked = "WORK";
    } else {
        a.File("MOLT.DAT", MoltSettings(a.Script("hang", HangingArchiver(a))));
        pid = a.Start(Area::Bin("molt"), {"C:\\FILES\\*.ZIP"}, "");
        unpacked = "LZWORK";
    }
    ASSERT_TRUE(a.AwaitTool("started")) << a.Screen();
    ASSERT_EQ(a.List(unpacked), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    kill(pid, c.signal);
    EXPECT_EQ(Area::Wait(pid), c.ending) << a.Screen();
    EXPECT_TRUE(fs::exists(a.Tools("stopped"))) << "the archiver was not stopped, or not waited for";
    if (c.cleared) {
        if (c.tool == kTuck) {
            EXPECT_TRUE(a.List("WORK").empty());
        } else {
            EXPECT_FALSE(a.Exists("LZWORK"));
        }
    } else {
        EXPECT_EQ(a.List(unpacked), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
        EXPECT_EQ(a.Screen().substr(a.Screen().size() - 8), "*Break*\n");
    }
    EXPECT_EQ(a.Content("FILES/A.ZIP"), zip);
    if (!c.cleared) return;  // Ctrl-Break leaves it to the user, as DOS did
    // The next run starts where the stopped one was, and finishes the job
    // with nothing hidden left behind.
    if (c.tool == kTuck) {
        fs::remove(a.Tools("pkzip"));
        EXPECT_EQ(a.Run(Area::Bin("tuck"), {"C:\\FILES\\*.ZIP"}, "WORK"), (Ending{false, 0})) << a.Screen();
        EXPECT_NE(a.Screen().find("pkzip -aex A.ZIP *.*"), std::string::npos) << a.Screen();
        EXPECT_EQ(a.List("FILES"), std::vector<std::string>{"A.ZIP"});
        EXPECT_TRUE(a.List("WORK").empty());
    } else {
        a.File("MOLT.DAT", MoltSettings(Area::Bin("lharc")));
        EXPECT_EQ(a.Run(Area::Bin("molt"), {"C:\\FILES\\*.ZIP"}, ""), (Ending{false, 0})) << a.Screen();
        EXPECT_EQ(a.List("FILES"), std::vector<std::string>{"A.LZH"});
        EXPECT_FALSE(a.Exists("LZWORK"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Stop,
    ::testing::Values(StopCase{"TuckTerm", kTuck, SIGTERM, {true, SIGTERM}, true},
                      StopCase{"TuckHangUp", kTuck, SIGHUP, {true, SIGHUP}, true},
                      StopCase{"TuckBreak", kTuck, SIGINT, {false, 0}, false},
                      StopCase{"MoltTerm", kMolt, SIGTERM, {true, SIGTERM}, true},
                      StopCase{"MoltBreak", kMolt, SIGINT, {false, 0}, false}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace robust
