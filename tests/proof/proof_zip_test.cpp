// What one reading of a ZIP archive tells the proof and the pass-over rules:
// the members as the extractor sees them, and what a re-pack would lose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proof/zip_comment.h"
#include "support/temp_drive.h"
#include "test_util.h"

using support::TempDrive;

namespace {

using ziptest::Bytes;
using ziptest::Entry;

// Building the string from both iterators keeps zero bytes, which a C string would cut at the
// first one.
void Write(const TempDrive& d, const std::string& name, const Bytes& b) {
    d.File(name, std::string(b.begin(), b.end()));
}

TEST(ProofZip, WhatLiesOutsideTheMembers) {
    const Bytes plain = ziptest::MakeZip({ziptest::Stored("A.TXT", "alpha")});
    Bytes after = plain;
    after.insert(after.end(), 7, 'J');
    Bytes fixture;
    // The fixture feeds a row of the table below, so a failed read ends the test here.
    ASSERT_TRUE(support::ReadFile(std::string(FIXTURE_DIR) + "/zip/incons-gap-before-local.zip", fixture));
    struct Case {
        const char* what;
        Bytes archive;
        // Byte counts expected before, after and between the members. Seven 'J's appended to a
        // sound archive give trailing 7 and count as damage, while 300 bytes in front give prefix
        // 300 and do not. In the last row the archive inside the comment is the one read, so the
        // whole outer archive before it, plain.size() bytes, is prefix.
        uint64_t prefix, trailing, inner;
        bool damaged;
        std::string members;
    } cases[] = {
        {"sound", plain, 0, 0, 0, false, "A.TXT"},
        {"a program in front", ziptest::WithProgramInFront(plain, 300, true), 300, 0, 0, false, "A.TXT"},
        {"bytes after the end", after, 0, 7, 0, true, "A.TXT"},
        {"a byte between two members", fixture, 0, 0, 1, false, "TEST1 TEST2"},
        {"a cut end record whose comment holds an archive",
         ziptest::WithArchiveInComment({ziptest::Stored("A.TXT", "alpha")}, ziptest::MakeZip({ziptest::Stored("IN.TXT", "x")}), 5),
         plain.size(), 0, 0, true, "IN.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrive d;
        Write(d, "X.ZIP", c.archive);
        proof::ZipFacts facts;
        std::string why;
        ASSERT_TRUE(proof::ReadZip("X.ZIP", proof::Depth::kContent, facts, why)) << why;
        EXPECT_EQ(facts.outside.prefixBytes, c.prefix);
        EXPECT_EQ(facts.outside.trailingBytes, c.trailing);
        EXPECT_EQ(facts.outside.innerBytes, c.inner);
        // Only whether there is a damage text is compared; its wording appears when the check
        // fails.
        EXPECT_EQ(!facts.outside.damage.empty(), c.damaged) << facts.outside.damage;
        std::string names;
        // Joined in the order they were read, so one comparison covers names, count and order.
        for (const proof::MemberFact& m : facts.members) names += (names.empty() ? "" : " ") + m.dosName;
        EXPECT_EQ(names, c.members);
    }
}

TEST(ProofZip, TwoReadingsDoNotRead) {
    TempDrive d;
    Write(d, "X.ZIP", ziptest::WithSecondDirectory({ziptest::Stored("A.TXT", "alpha"), ziptest::Stored("B.TXT", "beta")}));
    proof::ZipFacts facts;
    std::string why;
    // The refusal alone could have other causes; readsTwoWays shows that the second directory is
    // the reason. ReadMembers must refuse the same archive too.
    EXPECT_FALSE(proof::ReadZip("X.ZIP", proof::Depth::kDirectory, facts, why));
    EXPECT_TRUE(facts.readsTwoWays);
    std::vector<proof::MemberFact> members;
    EXPECT_FALSE(proof::ReadMembers("X.ZIP", proof::Kind::Zip, proof::Depth::kDirectory, members, why));
}

// The end record's 16-bit count wraps to 1: the directory says 65,537, and
// the comment of the last member is seen.
TEST(ProofZip, MembersAndCommentsPastTheSixteenBitCount) {
    std::vector<Entry> entries(65537);
    // Names run from F0 to F65536, and only the last entry has a comment. A reader that believed
    // the wrapped count would stop after F0 and never reach it.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].name = "F" + std::to_string(i);
    entries.back().comment = "the last";
    TempDrive d;
    Write(d, "X.ZIP", ziptest::MakeZip(entries));
    proof::ZipFacts facts;
    std::string why;
    ASSERT_TRUE(proof::ReadZip("X.ZIP", proof::Depth::kDirectory, facts, why)) << why;
    EXPECT_EQ(facts.members.size(), 65537u);
    EXPECT_EQ(facts.outside.members, 65537u);
    EXPECT_EQ(facts.outside.commentedMember, "F65536");
    EXPECT_TRUE(facts.outside.damage.empty());
}

}  // namespace
