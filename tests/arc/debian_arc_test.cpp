// Archives made here by Debian's arc, on data that makes it choose each of
// its methods, expanded by this codec and by nomarch: both must give back
// the original files.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "codecs/arc/arc.h"
#include "dos/file_stream.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

using support::Capture;
using support::TempDir;
using Bytes = std::vector<uint8_t>;

struct Input {
    std::string name;
    Bytes data;
};

// Inputs chosen so that arc's own choice of method lands on each one.
std::vector<Input> MakeInputs() {
    std::mt19937 rng(1991);
    std::vector<Input> in;
    Bytes random(2000);  // incompressible: stored
    for (auto& b : random) b = uint8_t(rng());
    in.push_back({"RANDOM.BIN", random});

    Bytes runs;  // runs of single bytes: packed
    while (runs.size() < 6000) runs.insert(runs.end(), 20 + rng() % 180, uint8_t(rng()));
    in.push_back({"RUNS.BIN", runs});

    Bytes skew;  // few, unevenly common letters without repeats: squeezed
    std::geometric_distribution<int> letter(0.3);
    while (skew.size() < 3000) skew.push_back(uint8_t('a' + letter(rng) % 26));
    in.push_back({"SKEW.TXT", skew});

    // Words repeated (LZW), with 0x90 bytes and runs of them, and a middle
    // part of noise so that the table fills and is cleared.
    static const char* words[] = {"the ", "archive ", "of ", "old ", "files ", "and ", "bulletin ",
                                  "board ", "\r\n", "download ", "area ", "is ", "full "};
    Bytes text;
    while (text.size() < 40000) {
        const char* w = words[rng() % 13];
        text.insert(text.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 50 == 0) text.push_back(0x90);
        if (rng() % 200 == 0) text.insert(text.end(), 3 + rng() % 40, 0x90);
    }
    for (int i = 0; i < 30000; ++i) text.push_back(uint8_t(rng()));
    while (text.size() < 110000) {
        const char* w = words[rng() % 13];
        text.insert(text.end(), w, w + std::char_traits<char>::length(w));
    }
    in.push_back({"TEXT.TXT", text});
    return in;
}

// The inputs as files of the folder; their names, each after a blank.
std::string WriteInputs(const TempDir& dir, const std::vector<Input>& inputs) {
    std::string names;
    for (const auto& i : inputs) {
        support::WriteFile(dir / i.name, i.data);
        names += " " + i.name;
    }
    return names;
}

// Makes `archive` with `arc <command>` from the inputs, then checks every
// member against the input and nomarch; returns the methods arc chose.
std::set<int> CheckArchive(const std::string& command, const std::string& archive) {
    TempDir dir;
    std::set<int> methods;
    auto inputs = MakeInputs();
    std::string names = WriteInputs(dir, inputs);
    std::string out;
    EXPECT_EQ(Capture("cd '" + dir.path() + "' && arc " + command + " " + archive + names + " 2>&1", out), 0)
        << out;
    Bytes a = support::ReadFile(dir / archive);
    std::vector<arc::Member> members;
    EXPECT_EQ(arc::ReadDirectory(a.data(), a.size(), members), arc::Status::Ok);
    EXPECT_EQ(members.size(), inputs.size());
    for (const auto& m : members) {
        SCOPED_TRACE(m.name + " method " + std::to_string(m.method));
        methods.insert(m.method);
        Bytes ours;
        EXPECT_EQ(arc::Extract(a.data(), a.size(), m, arc::kLastArcMethod, ours), arc::Status::Ok);
        std::string theirs;
        EXPECT_EQ(Capture("cd '" + dir.path() + "' && nomarch -U -p " + archive + " " + m.name, theirs), 0);
        EXPECT_TRUE(ours == Bytes(theirs.begin(), theirs.end())) << "differs from nomarch";
        for (const auto& i : inputs)
            if (i.name == m.name) {
                EXPECT_TRUE(ours == i.data) << "differs from the input";
            }
    }
    return methods;
}

class DebianArc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!support::HaveProgram("arc") || !support::HaveProgram("nomarch"))
            GTEST_SKIP() << "Debian arc or nomarch absent";
    }
};

TEST_F(DebianArc, EachMethodItChooses) {
    EXPECT_EQ(CheckArchive("a", "CRUNCH.ARC"), (std::set<int>{2, 3, 4, 8}));
}

TEST_F(DebianArc, SquashedInsteadOfCrunched) {
    std::set<int> methods = CheckArchive("aq", "SQUASH.ARC");
    EXPECT_TRUE(methods.count(9)) << "no squashed member";
}

TEST_F(DebianArc, ForcedStore) {
    EXPECT_EQ(CheckArchive("as", "STORE.ARC"), (std::set<int>{2}));
}

// Members whose packed and expanded bytes both run over every buffer of the
// streams, read from the archive file where it lies.
std::vector<Input> MakeBigInputs() {
    std::mt19937 rng(2026);
    std::vector<Input> in;
    Bytes random(150000);
    for (auto& b : random) b = uint8_t(rng());
    in.push_back({"RANDOM.BIN", random});
    Bytes runs;  // noise with runs in it: squeezed
    while (runs.size() < 300000) {
        if (rng() % 100 < 3) runs.insert(runs.end(), 3 + rng() % 57, uint8_t(rng()));
        else runs.push_back(uint8_t(rng()));
    }
    in.push_back({"RUNS.BIN", runs});
    static const char* words[] = {"the ", "archive ", "of ", "old ", "files ", "and ", "bulletin ",
                                  "board ", "\r\n", "download ", "area ", "is ", "full "};
    Bytes text;  // words and numbers: crunched, or squashed
    while (text.size() < 400000) {
        const char* w = words[rng() % 13];
        text.insert(text.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 10 < 3) {
            std::string n = std::to_string(rng() % 100000) + " ";
            text.insert(text.end(), n.begin(), n.end());
        }
    }
    in.push_back({"TEXT.TXT", text});
    return in;
}

TEST_F(DebianArc, MembersStreamPastEveryBuffer) {
    TempDir dir;
    auto inputs = MakeBigInputs();
    for (const auto& i : inputs) support::WriteFile(dir / i.name, i.data);
    std::set<int> methods;
    for (const char* command : {"a", "aq"}) {
        SCOPED_TRACE(command);
        std::string out;
        ASSERT_EQ(Capture("cd '" + dir.path() + "' && rm -f BIG.ARC && arc " + command +
                              " BIG.ARC RANDOM.BIN RUNS.BIN TEXT.TXT 2>&1", out), 0) << out;
        dos::FileInput archive;
        ASSERT_EQ(archive.OpenFound(dir / "BIG.ARC"), 0);
        std::vector<arc::Member> members;
        ASSERT_EQ(arc::ReadDirectory(archive, members), arc::Status::Ok);
        ASSERT_EQ(members.size(), inputs.size());
        for (const auto& m : members) {
            SCOPED_TRACE(m.name + " method " + std::to_string(m.method));
            methods.insert(m.method);
            EXPECT_GT(m.packed_size, 1u << 16) << "the fixture no longer crosses the input buffer";
            const Bytes* want = nullptr;
            for (const auto& i : inputs)
                if (i.name == m.name) want = &i.data;
            ASSERT_NE(want, nullptr);
            support::CompareOutput compare(*want);
            EXPECT_EQ(arc::Extract(archive, m, arc::kLastArcMethod, compare), arc::Status::Ok);
            EXPECT_TRUE(compare.Same());
        }
    }
    EXPECT_EQ(methods, (std::set<int>{2, 4, 8, 9}));
}

// A declared length that the data does not bear out is refused: a member
// that yields less than it declares, and one that yields more (its output is
// cut at the declared length, so the CRC cannot match).
TEST_F(DebianArc, DeclaredLengthsAreCheckedOnEachMethod) {
    TempDir dir;
    auto inputs = MakeInputs();
    std::string names = WriteInputs(dir, inputs);
    std::string out;
    ASSERT_EQ(Capture("cd '" + dir.path() + "' && arc a L.ARC" + names + " && arc aq Q.ARC TEXT.TXT 2>&1", out), 0)
        << out;
    for (const char* name : {"L.ARC", "Q.ARC"}) {
        Bytes a = support::ReadFile(dir / name);
        std::vector<arc::Member> members;
        ASSERT_EQ(arc::ReadDirectory(a.data(), a.size(), members), arc::Status::Ok);
        for (const auto& m : members) {
            for (int delta : {+1, -1}) {
                SCOPED_TRACE(m.name + " method " + std::to_string(m.method) + " size " + std::to_string(delta));
                arc::Member changed = m;
                changed.size = uint32_t(m.size + delta);
                codec::MemoryInput in(a.data(), a.size());
                Bytes got;
                codec::VectorOutput sink(got);
                EXPECT_EQ(arc::Extract(in, changed, arc::kLastArcMethod, sink),
                          delta > 0 ? arc::Status::BadSize : arc::Status::BadCrc);
                EXPECT_LE(got.size(), changed.size);
            }
        }
    }
}

}  // namespace
