/*
 * Gathers output in one shared buffer and keeps the cursor position by counting, without asking
 * the terminal. Write cuts DOS text at line ends, converts each piece to UTF-8 and advances the
 * count; escape sequences enter the buffer uncounted. Text goes out when the buffer passes 4096
 * bytes or on Flush or Restore, so a prompt needs a Flush to be seen.
 */
#include "dos/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/names.h"

namespace dos::console {
namespace {

struct State {
    int row = 1, column = 1;
    int fg = kLightGray, bg = kBlack;
    bool colored = false;
    int tty = -1;  // unknown
    std::string buffer;
} g;

void Out(std::string_view s) { g.buffer.append(s.data(), s.size()); if (g.buffer.size() > 4096) Flush(); }

void NewLine() {
    g.column = 1;
    // The row stays at 25 once the screen scrolls.
    if (g.row < kRows) ++g.row;
}

// ANSI colour numbers differ from the DOS order in the low three bits.
int Ansi(int dosColor) {
    // Swaps bits 0 and 2: DOS blue 1 becomes 4, DOS red 4 becomes 1.
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[dosColor & 7];
}

}  // namespace

bool IsTerminal() {
    if (g.tty < 0) g.tty = isatty(STDOUT_FILENO) ? 1 : 0;
    return g.tty == 1;
}

void SetColor(int fg, int bg) {
    g.fg = fg & 15;
    g.bg = bg & 7;
    if (!IsTerminal()) return;
    g.colored = true;
    char seq[32];
    // The leading 0 clears an earlier bold; light red (12) on black gives 0;1;31;40.
    std::snprintf(seq, sizeof seq, "\x1b[0;%s%d;%dm", (g.fg & 8) ? "1;" : "", 30 + Ansi(g.fg),
                  40 + Ansi(g.bg));
    Out(seq);
}

int Background() { return g.bg; }

void Write(std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c == '\n') {
            Out(Cp437ToUtf8(text.substr(start, i - start)));
            Out("\n");
            start = i + 1;
            NewLine();
        } else if (c == '\r') {
            // A CR before LF is dropped; a lone CR returns to column 1.
            Out(Cp437ToUtf8(text.substr(start, i - start)));
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                // The next piece starts at the LF, so just the CR is lost.
                start = i + 1;
                continue;
            }
            Out("\r");
            start = i + 1;
            g.column = 1;
        } else if (c == 7) {
            // The bell takes no room on the screen.
        } else if (c == 8) {
            if (g.column > 1) --g.column;
        } else {
            // The wrap waits for the next character: 80 characters leave the column at 81 on the
            // same row, and the 81st moves to the next.
            if (g.column > kColumns) NewLine();
            ++g.column;
        }
    }
    Out(Cp437ToUtf8(text.substr(start)));
}

void WriteLine(std::string_view text) {
    Write(text);
    Write("\n");
}

void Bell() { Out("\a"); }

void Clear() {
    if (IsTerminal()) Out("\x1b[2J\x1b[H");
    g.row = g.column = 1;
}

void GotoXY(int column, int row) {
    if (column < 1) column = 1;
    if (column > kColumns) column = kColumns;
    if (row < 1) row = 1;
    if (row > kRows) row = kRows;
    if (IsTerminal()) {
        char seq[32];
        std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
        Out(seq);
    }
    g.row = row;
    g.column = column;
}

int Row() { return g.row; }
int Column() { return g.column > kColumns ? kColumns : g.column; }

void Flush() {
    size_t done = 0;
    // One write may take only part of the buffer, so the rest is offered again; an error drops it.
    while (done < g.buffer.size()) {
        ssize_t k = write(STDOUT_FILENO, g.buffer.data() + done, g.buffer.size() - done);
        if (k <= 0) break;
        done += size_t(k);
    }
    g.buffer.clear();
}

void NoteLineEnd() { NewLine(); }

void Restore() {
    if (g.colored && IsTerminal()) {
        Out("\x1b[0m");
        g.colored = false;
    }
    Flush();
}

}  // namespace dos::console
