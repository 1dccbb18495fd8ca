// Every ARC and PAK vector of the shared test data, expanded member by member
// and compared with the independent extractors' checksums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/arc/arc.h"
#include "dos/file_stream.h"
#include "support/checksums.h"
#include "support/streams.h"

namespace {

std::string Dir() { return TESTDATA_DIR; }

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Expected {
    uint32_t size;
    uint32_t crc32;
};

// Per vector, its members' sizes and CRCs by upper-case name without folder.
std::map<std::string, std::map<std::string, Expected>> LoadChecksums() {
    std::map<std::string, std::map<std::string, Expected>> all;
    for (const auto& [vector, members] : support::LoadChecksums(Dir() + "/expected/CHECKSUMS.txt"))
        for (const support::MemberSum& m : members) {
            std::string base = m.name.substr(m.name.find_last_of('/') + 1);
            all[vector][Upper(base)] = {uint32_t(m.size), uint32_t(std::stoul(m.crc, nullptr, 16))};
        }
    return all;
}

class Vector : public ::testing::TestWithParam<const char*> {};

// Read from the file where it lies, as the extractors read archives.
TEST_P(Vector, ExpandsLikeTheIndependentExtractors) {
    std::string rel = GetParam();
    dos::FileInput archive;
    if (archive.OpenFound(Dir() + "/" + rel) != 0) GTEST_SKIP() << rel << " absent";
    auto sums = LoadChecksums();
    ASSERT_TRUE(sums.count(rel)) << "no checksums for " << rel;
    const auto& want = sums[rel];

    std::vector<arc::Member> members;
    ASSERT_EQ(arc::ReadDirectory(archive, members), arc::Status::Ok);
    ASSERT_EQ(members.size(), want.size());
    for (const auto& m : members) {
        SCOPED_TRACE(m.name + " method " + std::to_string(m.method));
        support::Crc32Output out;
        ASSERT_EQ(arc::Extract(archive, m, arc::kLastPakMethod, out), arc::Status::Ok);
        auto it = want.find(Upper(m.name));
        ASSERT_NE(it, want.end());
        EXPECT_EQ(out.size, it->second.size);
        EXPECT_EQ(out.crc, it->second.crc32);
    }
}

// One text packed by each of PAK's methods, by another project's packer,
// comes out byte for byte. The distilled one begins with blanks that its
// first match copies from before the start, where the window holds blanks.
TEST(PublicPak, EveryMethodGivesTheSameText) {
    const struct {
        const char* file;
        uint8_t method;
    } cases[] = {
        {"license.pak", 11},
        {"license_crunched.pak", 8},
        {"license_squashed.pak", 9},
        {"license_crushed.pak", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dos::FileInput archive;
        ASSERT_EQ(archive.OpenFound(std::string(ARC_FIXTURES) + "/" + c.file), 0);
        std::vector<arc::Member> members;
        ASSERT_EQ(arc::ReadDirectory(archive, members), arc::Status::Ok);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].name, "LICENSE");
        EXPECT_EQ(members[0].method, c.method);
        EXPECT_EQ(members[0].crc, 0xB065);
        support::Crc32Output out;
        ASSERT_EQ(arc::Extract(archive, members[0], arc::kLastPakMethod, out), arc::Status::Ok);
        EXPECT_EQ(out.size, 11357u);
        EXPECT_EQ(out.crc, 0x7B5D04BCu);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shared, Vector,
    ::testing::Values("arc/gen_arc521_m2_stored.arc", "arc/gen_arc521_m3_packed.arc",
                      "arc/gen_arc521_m4_squeezed.arc", "arc/gen_arc521_m8_crunched.arc",
                      "arc/gen_arc521_m9_squashed.arc", "arc/gen_py_m1.arc", "arc/gen_py_m5.arc",
                      "arc/gen_py_m6.arc", "arc/gen_py_m7.arc", "arc/sc_Arc.crunched.arc",
                      "arc/sc_Arc.crunched.largefile.arc", "arc/sc_Arc.squashed.arc",
                      "arc/sc_Arc.squashed.largefile.arc", "arc/sc_Arc.squeezed.arc",
                      "pak/df2arc_PAK100.PAK", "pak/gen_py_m11_distilled.pak"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
