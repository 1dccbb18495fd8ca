/*
 * Checks what the console writes and which row it counts when standard output is a pipe. Capture
 * swaps the descriptor around a body and hands back the bytes. The row outlives a call, so each
 * test starts with Clear.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "dos/console.h"
#include "dos/keyboard.h"

namespace {

// Runs body with standard output sent to a pipe (so not a terminal) and returns
// what was written.
template <typename F>
std::string Capture(F body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    // Text still buffered would otherwise land on the real output.
    dos::console::Flush();
    // Putting the old descriptor back also closes the pipe's last write end; otherwise the read
    // loop would never meet end of file.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    return out;
}

TEST(Console, PlainOutputKeepsOnlyTheBellAndTracksRows) {
    int row = 0;
    std::string out = Capture([&] {
        dos::console::Clear();
        dos::console::SetColor(dos::console::kWhite, dos::console::kBlack);
        dos::console::WriteLine("\x07one");
        dos::console::Write("two\r\nthree\n");
        dos::console::Write(std::string(81, 'x'));  // wraps past column 80
        row = dos::console::Row();
        dos::console::Write("\x82\n");
    });
    EXPECT_EQ(out, "\x07one\ntwo\nthree\n" + std::string(81, 'x') + "\xC3\xA9\n");
    // Clear starts at row 1, three line ends lead to 4, and the 81st x wraps to 5.
    EXPECT_EQ(row, 5);
}

TEST(Console, RowStopsAtTheBottom) {
    Capture([] {
        dos::console::Clear();
        for (int i = 0; i < 40; ++i) dos::console::WriteLine("line");
        EXPECT_EQ(dos::console::Row(), dos::console::kRows);
        dos::console::GotoXY(1, 3);
        EXPECT_EQ(dos::console::Row(), 3);
    });
}

}  // namespace
