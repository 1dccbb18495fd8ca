// The number texts of tuck's screen and report.
#pragma once
#include <cstdint>
#include <string>

namespace tuck {

// A whole number on its own: a blank or "-", the digits, one blank (" 3 ").
std::string WholeNumberText(int64_t n);

// A single-precision number: a blank or "-", then the value rounded to 7
// significant digits without trailing zeros; plain while it has at most 7 digits
// before the point, otherwise d.dddddE+XX ("1.234568E+07", "1E+07").
std::string SingleText(float x);

// SingleText right-aligned in 8 characters; a longer text keeps its last 8.
std::string FormatSize(float x);

// The picture "##,###,###": the whole amount grouped by commas, right-aligned in
// 10 characters; a text that does not fit gets a leading "%" instead.
std::string PictureText(float x);

}  // namespace tuck
