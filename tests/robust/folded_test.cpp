// Two host files that fold to one DOS name (A.ZIP and a.zip in one folder):
// DOS sees neither, so neither tool touches them, and each says so by name.
#include <gtest/gtest.h>

#include "area.h"

namespace robust {
namespace {

TEST(Folded, TuckNamesThePairItPassesOver) {
    Area a;
    a.Dir("FILES");
    a.Dir("WORK");
    a.Zip("FILES/A.ZIP", {{"UPPER.TXT", "upper"}});
    a.Zip("FILES/a.zip", {{"LOWER.TXT", "lower"}});
    a.Zip("FILES/B.ZIP", {{"B.TXT", std::string(3000, 'b')}});
    const std::string upper = a.Content("FILES/A.ZIP"), lower = a.Content("FILES/a.zip");
    EXPECT_EQ(a.Run(Area::Bin("tuck"), {"C:\\FILES\\*.ZIP"}, "WORK"), (Ending{false, 0}));
    const std::string line =
        "C:\\FILES\\A.ZIP is left as it was: the host files A.ZIP and a.zip have that one DOS name.\n";
    // Said before the cycle clears the screen, and again after the report.
    const std::string screen = a.Screen();
    size_t first = screen.find(line);
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find(line, first + 1), std::string::npos) << screen;
    EXPECT_NE(screen.find("C:\\FILES\\B.ZIP"), std::string::npos);
    EXPECT_EQ(a.Content("FILES/A.ZIP"), upper);
    EXPECT_EQ(a.Content("FILES/a.zip"), lower);
}

TEST(Folded, MoltNamesThePairOnTheScreenAndInTheLog) {
    Area a;
    a.Dir("FILES");
    a.Zip("FILES/T.ZIP", {{"UPPER.TXT", "upper"}});
    a.Zip("FILES/t.zip", {{"LOWER.TXT", "lower"}});
    a.File("FILES/README", "not an archive, and alone");
    a.File("MOLT.DAT", "MOLT.DAT\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + Area::Bin("pkunpak") + "\r\n" +
                           Area::Bin("pkunzip") + "\r\n" + Area::Bin("pak") + "\r\n" + Area::Bin("lharc") +
                           "\r\nC:\\LZWORK\r\n");
    EXPECT_EQ(a.Run(Area::Bin("molt"), {"C:\\FILES\\*.*"}, ""), (Ending{false, 0}));
    const std::string lines = "Passed over        : C:\\FILES\\T.ZIP\n"
                              "  (the host files T.ZIP and t.zip have that one DOS name)\n";
    EXPECT_NE(a.Screen().find(lines), std::string::npos) << a.Screen();
    std::string log = a.Content("MOLT.LOG");
    EXPECT_NE(log.find("Passed over        : C:\\FILES\\T.ZIP\r\n"
                       "  (the host files T.ZIP and t.zip have that one DOS name)\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(a.List("FILES"), (std::vector<std::string>{"README", "T.ZIP", "t.zip"}));
}

}  // namespace
}  // namespace robust
