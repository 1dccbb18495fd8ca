// Which exit codes of each archiver molt takes for a failure, over the whole
// range a DOS program can return. The texts themselves are checked end to end.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dos/console.h"
#include "molt/exitcodes.h"
#include "molt/state.h"

namespace {

struct Context {
    const char* what;
    bool arc, pak, zip, packing;
    std::set<int> failures;
};

TEST(MoltExitCodes, FailingCodesOfEachArchiver) {
    const Context contexts[] = {
        {"PKUNZIP", false, false, true, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 50, 51}},
        {"PKUNPAK", true, false, false, false, {1, 2, 3, 4, 5, 6, 7}},
        // The PAK unpacker's codes say nothing about success.
        {"PAK", false, true, false, false, {}},
        {"LHARC after ZIP", false, false, true, true, {1, 2, 3}},
        {"LHARC after PAK", false, true, false, true, {1, 2, 3}},
    };
    molt::run.LogFlag = false;
    for (const Context& c : contexts) {
        molt::run.ArcFlag = c.arc;
        molt::run.PakFlag = c.pak;
        molt::run.ZipFlag = c.zip;
        for (int code = 0; code <= 255; ++code) {
            testing::internal::CaptureStdout();
            bool failed = molt::CheckExitCode(code, c.packing);
            dos::console::Flush();
            std::string out = testing::internal::GetCapturedStdout();
            bool expected = c.failures.count(code) != 0;
            EXPECT_EQ(failed, expected) << c.what << " code " << code;
            // A code that is no failure leaves the screen alone.
            if (!expected) EXPECT_EQ(out, "") << c.what << " code " << code;
            else EXPECT_NE(out.find("ERROR"), std::string::npos) << c.what << " code " << code << out;
        }
    }
}

}  // namespace
