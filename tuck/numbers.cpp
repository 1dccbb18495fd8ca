/*
 * Turns numbers into text for display, keeping no state between calls. SingleText takes its digits
 * and exponent from one snprintf rounding and places the point itself; FormatSize only pads or
 * cuts that result, while PictureText rounds to a whole number and groups it separately.
 */
#include "tuck/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tuck {
namespace {

std::string Digits(uint64_t n) { return std::to_string(n); }

// Negating after the cast to unsigned keeps the lowest int64_t, which has no positive counterpart,
// from overflowing.
uint64_t Magnitude(int64_t n) { return n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n); }

}  // namespace

std::string WholeNumberText(int64_t n) {
    return (n < 0 ? "-" : " ") + Digits(Magnitude(n)) + " ";
}

std::string SingleText(float x) {
    std::string sign = x < 0 ? "-" : " ";
    double v = std::fabs(double(x));
    if (v == 0) return " 0";
    if (std::isinf(v) || std::isnan(v)) return sign + "1.701412E+38";  // never a byte count
    // Seven significant digits, rounded from the exact value: d.dddddde+XX.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 6);
    // Offset 9 is just past the 'e', so "1.500000e+03" gives 3.
    int exponent = std::atoi(buf + 9);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string text;
    if (exponent > 6 || exponent < -7) {
        text = digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += e;
    } else if (exponent >= 0) {
        size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole) {
            text = digits + std::string(whole - digits.size(), '0');
        } else {
            text = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // No zero stands before the point: 0.05 has exponent -2, so one zero and "5" make ".05".
        text = "." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return sign + text;
}

std::string FormatSize(float x) {
    std::string s = "        " + SingleText(x);
    return s.substr(s.size() - 8);
}

std::string PictureText(float x) {
    double v = std::round(double(x));  // halves away from zero
    bool negative = v < 0;
    uint64_t n = uint64_t(std::fabs(v));
    std::string plain = Digits(n);
    std::string grouped;
    for (size_t i = 0; i < plain.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 1234567 gets them before the 2
        // and the 5.
        if (i > 0 && (plain.size() - i) % 3 == 0) grouped += ',';
        grouped += plain[i];
    }
    if (negative) grouped = "-" + grouped;
    // The minus counts too: 99,999,999 just fits, -99,999,999 gets the "%".
    if (grouped.size() > 10) return "%" + grouped;
    return std::string(10 - grouped.size(), ' ') + grouped;
}

}  // namespace tuck
