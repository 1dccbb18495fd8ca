// Hidden and system as a Samba share keeps them (user.DOSATTRIB): the value's
// forms, read and written, and what the platform's searches and attribute
// calls make of them on a real file system.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/batch.h"
#include "dos/dosattrib.h"
#include "dos/files.h"
#include "dos/find.h"
#include "support/temp_drive.h"

using support::TempDrive;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian fields, and padding with zeros up to an offset.
void Put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PadTo(Bytes& b, size_t at) { b.resize(at, 0); }
Bytes Text(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

// The layouts as Samba's NDR lays them out: text, version at 2-alignment, the
// union's switch, its record at 4-alignment.
Bytes Versioned(const std::string& hex, uint16_t version, const std::vector<uint32_t>& words) {
    Bytes b = Text(hex);
    PadTo(b, (b.size() + 1) & ~size_t(1));
    Put(b, version, 2);
    Put(b, version, 2);
    PadTo(b, (b.size() + 3) & ~size_t(3));
    for (uint32_t w : words) Put(b, w, 4);
    return b;
}

const uint32_t kTime = 0x01D9A2B3;  // a half of a creation time, for recognition

TEST(DosAttribValue, ReadsEveryForm) {
    const struct {
        const char* what;
        Bytes value;
        int attrib;  // -1: none
    } cases[] = {
        {"Samba 3 text", Text("0x22"), 0x22},
        {"text without its NUL", Text("0x24", false), 0x24},
        {"version 5, current Samba", Versioned("", 5, {0x11, 0x22, kTime, kTime}), 0x22},
        {"version 4", Versioned("", 4, {0x51, 0x24, 0, 0, kTime, kTime}), 0x24},
        {"version 3 after its text", Versioned("0x21", 3, {0x1, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x21},
        {"version 2", Versioned("0x6", 2, {0, 0x06, 0, 0, 0}), 0x06},
        {"version 1", Versioned("0x2", 1, {0x02, 0, 0, 0}), 0x02},
        {"unknown version: its text", Versioned("0x26", 9, {0, 0}), 0x26},
        {"unknown version, no text", Versioned("", 9, {0, 0x22}), -1},
        {"cut short", Bytes{0, 0, 5, 0, 5, 0, 0, 0, 1, 0}, -1},
        {"empty", Bytes{}, -1},
        {"not a number", Text("hidden"), -1},
    };
    for (const auto& c : cases) {
        uint32_t attrib = 0;
        bool ok = dos::ParseDosAttrib(c.value.data(), c.value.size(), attrib);
        EXPECT_EQ(ok, c.attrib >= 0) << c.what;
        if (ok) {
            EXPECT_EQ(int(attrib), c.attrib) << c.what;
        }
    }
}

TEST(DosAttribValue, WritesWhatCurrentSambaWrites) {
    EXPECT_EQ(dos::EncodeDosAttrib(0x22), Versioned("", 5, {0x1, 0x22, 0, 0}));
}

// Changing the attribute keeps the rest of a value (Samba's creation time).
TEST(DosAttribValue, PatchKeepsTheRest) {
    const struct {
        const char* what;
        Bytes before, after;
    } cases[] = {
        {"version 5", Versioned("", 5, {0x10, 0x22, kTime, kTime}), Versioned("", 5, {0x11, 0x20, kTime, kTime})},
        {"Samba 3 text", Text("0x22"), Text("0x20")},
        {"text of the same length and version 3", Versioned("0x21", 3, {0x1, 0x21, 7, 0, 0, 0, 0, kTime, kTime, 0, 0}),
         Versioned("0x20", 3, {0x1, 0x20, 7, 0, 0, 0, 0, kTime, kTime, 0, 0})},
        {"text that would move the record", Versioned("0x2", 1, {0x02, 0, 0, 0}), dos::EncodeDosAttrib(0x20)},
        {"unreadable", Text("hidden"), dos::EncodeDosAttrib(0x20)},
    };
    for (const auto& c : cases) {
        Bytes v = c.before;
        dos::PatchDosAttrib(v, 0x20);
        EXPECT_EQ(v, c.after) << c.what;
    }
}

class HostAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        tree.File("PROBE");
        Bytes v = Text("0x20");
        if (setxattr(tree.Host("PROBE").c_str(), "user.DOSATTRIB", v.data(), v.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder " << tree.root()
                         << " keeps no user extended attributes: " << std::strerror(errno);
        unlink(tree.Host("PROBE").c_str());
    }
    void Mark(const std::string& rel, const Bytes& v) {
        ASSERT_EQ(setxattr(tree.Host(rel).c_str(), "user.DOSATTRIB", v.data(), v.size(), 0), 0);
    }
    Bytes Value(const std::string& rel) {
        Bytes v(256);
        ssize_t n = getxattr(tree.Host(rel).c_str(), "user.DOSATTRIB", v.data(), v.size());
        v.resize(n < 0 ? 0 : size_t(n));
        return v;
    }
    // The names a search yields, with their attribute bytes.
    std::vector<std::pair<std::string, int>> Found(uint8_t mask) {
        std::vector<std::pair<std::string, int>> out;
        dos::DirSearch s;
        for (int e = s.First("*.*", mask); e == 0; e = s.Next()) out.emplace_back(s.Found().name, s.Found().attr);
        return out;
    }
    TempDrive tree;
};

TEST_F(HostAttributes, SearchesShowHiddenAndSystemOnlyWhenAsked) {
    tree.File("HIDDEN.TXT");
    tree.File("SYSTEM.TXT");
    tree.File("PLAIN.TXT");
    Mark("HIDDEN.TXT", Text("0x22"));
    Mark("SYSTEM.TXT", Versioned("", 5, {0x11, 0x24, kTime, kTime}));
    using F = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(Found(0), (F{{"PLAIN.TXT", 0x20}}));
    EXPECT_EQ(Found(dos::kHidden), (F{{"HIDDEN.TXT", 0x22}, {"PLAIN.TXT", 0x20}}));
    EXPECT_EQ(Found(dos::kHidden | dos::kSystem), (F{{"HIDDEN.TXT", 0x22}, {"PLAIN.TXT", 0x20}, {"SYSTEM.TXT", 0x24}}));
    uint8_t attr = 0;
    ASSERT_EQ(dos::GetAttributes("SYSTEM.TXT", attr), 0);
    EXPECT_EQ(attr, 0x24);
}

TEST_F(HostAttributes, SetAttributesWritesAndClearsThem) {
    tree.File("A.TXT");
    tree.File("B.TXT");
    Mark("A.TXT", Versioned("", 5, {0x10, 0x22, kTime, kTime}));
    // Archive alone clears hidden; Samba's creation time stays.
    ASSERT_EQ(dos::SetAttributes("A.TXT", dos::kArchive), 0);
    EXPECT_EQ(Value("A.TXT"), Versioned("", 5, {0x11, 0x20, kTime, kTime}));
    // A file without a value gets one in the current form; read-only stays the mode's.
    ASSERT_EQ(dos::SetAttributes("B.TXT", dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive), 0);
    EXPECT_EQ(Value("B.TXT"), dos::EncodeDosAttrib(0x27));
    uint8_t attr = 0;
    ASSERT_EQ(dos::GetAttributes("B.TXT", attr), 0);
    EXPECT_EQ(attr, 0x27);
    ASSERT_EQ(dos::SetAttributes("B.TXT", dos::kArchive), 0);
    ASSERT_EQ(dos::GetAttributes("B.TXT", attr), 0);
    EXPECT_EQ(attr, 0x20);
    EXPECT_EQ(dos::DeleteFile("B.TXT"), 0);
}

// What an extractor writes: the marks reach the file with its name, and a
// plain file gets no value at all.
TEST_F(HostAttributes, BatchMarksTheFilesItWrites) {
    dos::Batch batch;
    ASSERT_EQ(batch.Open(""), 0);
    const struct {
        const char* name;
        uint8_t attr;
    } files[] = {{"H.TXT", 0x22}, {"S.TXT", 0x24}, {"RHS.TXT", 0x27}, {"P.TXT", 0x20}};
    for (const auto& f : files) {
        ASSERT_EQ(batch.Begin(f.name), 0);
        ASSERT_EQ(batch.file().Write("x", 1), 0);
        ASSERT_EQ(batch.End(0x2821, 0x5000, f.attr), 0);
    }
    ASSERT_EQ(batch.Commit(), 0);
    for (const auto& f : files) {
        uint8_t attr = 0;
        ASSERT_EQ(dos::GetAttributes(f.name, attr), 0) << f.name;
        EXPECT_EQ(attr, f.attr) << f.name;
    }
    EXPECT_TRUE(Value("P.TXT").empty());
}

}  // namespace
