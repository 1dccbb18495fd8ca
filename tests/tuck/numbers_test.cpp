// The number texts of the report and the error messages.
#include "tuck/numbers.h"

#include <gtest/gtest.h>

namespace {

using namespace tuck;

TEST(FormatSize, RightAlignedInEight) {
    struct {
        double value;  // taken as single precision
        const char* text;
    } cases[] = {
        {1024, "    1024"},     {-2048, "   -2048"},    {1234567, " 1234567"},
        {10000000, "   1E+07"}, {12345678, "4568E+07"}, {0, "       0"},
        {9999999, " 9999999"},  {-9999999, "-9999999"}, {16777217, "7722E+07"},
        {12345, "   12345"},    {-4096, "   -4096"},    {99999999, "   1E+08"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatSize(float(c.value)), c.text) << c.value;
}

TEST(SingleText, SevenDigitsAndTheEForm) {
    struct {
        double value;  // taken as single precision
        const char* text;
    } cases[] = {
        {12345678, " 1.234568E+07"}, {10000000, " 1E+07"},    {1000000, " 1000000"},
        {4096, " 4096"},             {-188416, "-188416"},    {0, " 0"},
        {16777217, " 1.677722E+07"}, {85254455296.0f, " 8.525446E+10"},
        {-1.5e9f, "-1.5E+09"},       {0.5f, " .5"},           {1e-9f, " 1E-09"},
    };
    for (auto& c : cases) EXPECT_EQ(SingleText(float(c.value)), c.text) << c.value;
}

TEST(WholeNumberText, BlankOrSignDigitsBlank) {
    EXPECT_EQ(WholeNumberText(3), " 3 ");
    EXPECT_EQ(WholeNumberText(0), " 0 ");
    EXPECT_EQ(WholeNumberText(-12), "-12 ");
    EXPECT_EQ("Error" + WholeNumberText(53) + "at line" + WholeNumberText(120), "Error 53 at line 120 ");
}

TEST(PictureText, CommasFieldOfTenAndOverflow) {
    struct {
        double value;  // taken as single precision
        const char* text;
    } cases[] = {
        {0, "         0"},           {1234944, " 1,234,944"},    {1239040, " 1,239,040"},
        {999, "       999"},         {1000, "     1,000"},      {99999992, "99,999,992"},
        {123456512, "%123,456,512"}, {-5, "        -5"},      {-1234567, "-1,234,567"},
        {-12345678, "%-12,345,678"}, {2.5f, "         3"},    {1e12f, "%999,999,995,904"},
    };
    for (auto& c : cases) EXPECT_EQ(PictureText(float(c.value)), c.text) << c.value;
}

}  // namespace
