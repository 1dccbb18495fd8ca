// The text screen on standard output. DOS text (code page 437) is written as
// UTF-8. On a terminal, colours, clearing and cursor moves are ANSI sequences;
// otherwise they are left out, but the bell (code 7) is always written. The
// cursor row is kept here, counted from the last clear, so paging works on any
// output.
#pragma once
#include <string_view>

namespace dos::console {

enum Color {
    kBlack = 0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGray,
    kDarkGray, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
constexpr int kRows = 25;
constexpr int kColumns = 80;

bool IsTerminal();
void SetColor(int foreground, int background);
int Background();  // the background in force; black at start
void Write(std::string_view text);  // "\n" and "\r\n" end a line
void WriteLine(std::string_view text);
void Bell();
void Clear();  // clears, homes the cursor, row 1
void GotoXY(int column, int row);  // 1-based
int Row();     // 1..25
int Column();  // 1..80
void Flush();
// Counts a line end that the terminal itself showed (an echoed ENTER).
void NoteLineEnd();
// Puts the terminal back as it was at start (colours, raw mode); also at exit.
void Restore();

}  // namespace dos::console
