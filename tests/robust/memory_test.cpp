// The packers under a memory limit (ulimit -v), as a sysop may run them: each
// either makes its archive or ends with its out-of-memory code, never aborts,
// and leaves nothing behind in the folder it writes into. Threads that cannot
// start, or a worker thread that runs out of memory, are part of the same.
#include <gtest/gtest.h>

#include <cstdint>

#include "area.h"

namespace robust {
namespace {

// Bytes that do not pack: a simple generator, the same every run.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return s;
}

std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + " little lines of text\r\n";
    return s;
}

struct MemoryCase {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* cwd;
    const char* made;  // in OUT, when it succeeds
    int noMemory;      // its exit code for out of memory
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.what; }

class MemoryLimit : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryLimit, MadeOrOutOfMemoryAndNothingLeft) {
#ifdef ROBUST_SANITIZED
    GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
#endif
    const MemoryCase& c = GetParam();
    Area a;
    a.Dir("FILES");
    a.Dir("OUT");
    a.File("FILES/NOISE.BIN", Noise(3 << 20));
    a.File("FILES/TEXT.TXT", Lines(100000));
    // The smallest limit fails whatever the number of processors; the larger
    // ones may pass on a machine with few.
    for (rlim_t mb : {16, 60, 200}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        Ending e = a.Run(Area::Bin(c.program), c.args, c.cwd, {}, mb << 20);
        ASSERT_FALSE(e.signaled) << e << "\n" << a.Screen();
        if (mb == 16) {
            EXPECT_EQ(e.code, c.noMemory) << a.Screen();
        }
        if (e.code == 0) {
            EXPECT_EQ(a.List("OUT"), std::vector<std::string>{c.made});
            fs::remove(a.Host(std::string("OUT/") + c.made));
        } else {
            EXPECT_EQ(e.code, c.noMemory) << a.Screen();
            EXPECT_TRUE(a.List("OUT").empty()) << "left behind: " << a.List("OUT")[0];
        }
        EXPECT_EQ(a.List("FILES"), (std::vector<std::string>{"NOISE.BIN", "TEXT.TXT"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packers, MemoryLimit,
    ::testing::Values(
        MemoryCase{"Lharc", "lharc", {"a", "C:\\OUT\\NEW", "C:\\FILES\\*.*"}, "", "NEW.LZH", 2},
        MemoryCase{"Pkzip", "pkzip", {"-aex", "C:\\OUT\\NEW.ZIP", "*.*"}, "FILES", "NEW.ZIP", 4}),
    [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace robust
