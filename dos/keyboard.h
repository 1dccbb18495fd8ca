// The keyboard on standard input. A waiting keystroke is a byte already readable
// (poll with no wait); on a terminal the input is read raw, and an escape
// sequence (ESC followed at once by more bytes, as arrow keys send) is one
// extended key, never ESC.
#pragma once
#include <string>

namespace dos::keyboard {

constexpr int kNoKey = -1;
constexpr int kEscape = 27;
constexpr int kExtended = 0x100;  // an extended key (arrow, function key)

// A keystroke waiting to be read, or kNoKey; never waits.
int WaitingKey();
// Reads a line with echo, up to a line end (not included). At end of input it
// returns what it has, as if ENTER had been pressed.
std::string ReadLine();
// Puts the terminal back in the mode it had at start.
void Restore();

}  // namespace dos::keyboard
