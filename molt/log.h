// Console and log lines: every reported line passes through LogLine, and every
// run ends through FinishRun or Fatal.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace molt {

constexpr std::string_view kLogName = "MOLT.LOG";
constexpr size_t kLineLimit = 80;

// Screen only, in the current colour; not cut.
void Screen(std::string_view text);
// Text colour on the background found at start.
void SetTextColor(int color);

// The first 80 characters of text as one line on the screen and, while logging
// is on, appended to the log (closed and reopened for every line).
void LogLine(std::string_view text);
// Makes sure that the log exists; a new one gets its four header lines.
void CreateLog();

// "05 Dec 1989", "09:05 pm", "-1115": the texts that stamp the lines.
std::string DateTextOf(int year, int month, int day);
std::string TimeTextOf(int hour, int minute);
std::string DateText();
std::string TimeText();
std::string IntText(int32_t value);

// Writes the closing lines, closes the log and ends the program with exit code 0.
[[noreturn]] void FinishRun(bool failed);
// A file or screen operation failed where no failure is expected: ends the
// program at once with "Runtime error NNN at LOCATION." and the error as exit code.
[[noreturn]] void Fatal(int error, std::string_view location);

}  // namespace molt
