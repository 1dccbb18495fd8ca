// Hand-made streams and archives: each case aims at one format rule or one
// way data goes wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/arc/arc.h"
#include "support/streams.h"
#include "tests/arc/arc_fixture.h"

namespace {

using arctest::BitWriter;
using arctest::Bytes;
using arctest::ToBytes;

Bytes ExpandOk(uint8_t method, const Bytes& packed, uint32_t size) {
    Bytes out;
    EXPECT_EQ(arc::Expand(method, packed.data(), packed.size(), size, out), arc::Status::Ok);
    return out;
}

TEST(ArcCrc16, CheckValue) {
    const std::string s = "123456789";
    EXPECT_EQ(arc::Crc16(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0xBB3D);
    // In two pieces, carried on.
    uint16_t part = arc::Crc16(reinterpret_cast<const uint8_t*>(s.data()), 4);
    EXPECT_EQ(arc::Crc16(reinterpret_cast<const uint8_t*>(s.data()) + 4, 5, part), 0xBB3D);
}

struct RepeatCase {
    const char* what;
    Bytes packed;
    Bytes expanded;
};

TEST(ArcRepeatCode, ExpandsAsTheOriginalPacker) {
    const RepeatCase cases[] = {
        {"run counts the byte already written", {'A', 0x90, 5}, ToBytes("AAAAA")},
        {"count 1 adds nothing", {'A', 0x90, 1, 'B'}, ToBytes("AB")},
        {"count 2 adds one", {'A', 0x90, 2}, ToBytes("AA")},
        {"escaped 0x90", {'A', 0x90, 0, 'B'}, {'A', 0x90, 'B'}},
        {"two escaped 0x90s", {0x90, 0, 0x90, 0}, {0x90, 0x90}},
        // After an escaped 0x90 a run repeats the byte before it, not 0x90.
        {"run after escaped 0x90", {'A', 0x90, 0, 0x90, 3}, {'A', 0x90, 'A', 'A'}},
        {"run of a run", {'A', 0x90, 3, 0x90, 3}, ToBytes("AAAAA")},
        {"escape at the very end", {'A', 0x90}, ToBytes("A")},
        {"run at the very start repeats zero", {0x90, 3, 'A'}, {0, 0, 'A'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExpandOk(3, c.packed, uint32_t(c.expanded.size())), c.expanded);
    }
}

TEST(ArcRepeatCode, OutputStopsAtTheOriginalSize) {
    EXPECT_EQ(ExpandOk(3, {'A', 0x90, 255}, 10), ToBytes("AAAAAAAAAA"));
}

// A squeeze tree: node 0 = {leaf 'A', node 1}, node 1 = {leaf 'B', leaf end}.
// Codes: A = 0, B = 10, end = 11 (first bit read first).
Bytes SqueezeTree(int16_t end_leaf = -(256 + 1)) {
    Bytes b;
    arctest::Put16(b, 2);
    for (int16_t v : {int16_t(-('A' + 1)), int16_t(1), int16_t(-('B' + 1)), end_leaf})
        arctest::Put16(b, uint16_t(v));
    return b;
}

Bytes Squeezed(const std::vector<std::pair<uint32_t, int>>& codes, int16_t end_leaf = -(256 + 1)) {
    Bytes b = SqueezeTree(end_leaf);
    BitWriter w;
    for (auto [v, n] : codes) w.Put(v, n);
    b.insert(b.end(), w.bytes().begin(), w.bytes().end());
    return b;
}

TEST(ArcSqueeze, StopsAtTheEndCode) {
    // A B A end, then bits that would decode to more A's.
    Bytes packed = Squeezed({{0, 1}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 8}});
    EXPECT_EQ(ExpandOk(4, packed, 100), ToBytes("ABA"));
}

TEST(ArcSqueeze, DataMayEndWithoutTheEndCode) {
    // B A B and the byte ends: the three spare bits are A's cut off by the size.
    Bytes packed = Squeezed({{1, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}});
    EXPECT_EQ(ExpandOk(4, packed, 3), ToBytes("BAB"));
}

TEST(ArcSqueeze, EmptyTreeMeansNoData) {
    Bytes packed;
    arctest::Put16(packed, 0);
    Bytes out;
    EXPECT_EQ(arc::Expand(4, packed.data(), packed.size(), 5, out), arc::Status::Ok);
    EXPECT_TRUE(out.empty());
}

TEST(ArcSqueeze, DamagedTreesAreRefused) {
    struct Case {
        const char* what;
        Bytes packed;
    } cases[] = {
        {"more than 256 nodes", [] { Bytes b; arctest::Put16(b, 257); b.resize(2 + 257 * 4); return b; }()},
        {"child beyond the table", Squeezed({{0, 8}}, 2)},
        {"leaf value beyond 256", Squeezed({{0, 8}}, -(257 + 1))},
        {"nodes cut short", [] { Bytes b = SqueezeTree(); b.resize(7); return b; }()},
        {"no node count", Bytes{2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        EXPECT_EQ(arc::Expand(4, c.packed.data(), c.packed.size(), 10, out), arc::Status::BadData);
    }
}

// Method 8 codes: 9 bits while fewer than 512 entries exist.
Bytes Crunched8(const std::vector<int>& codes, bool pad_after_clear) {
    BitWriter w;
    for (int c : codes) {
        w.Put(uint32_t(c), 9);
        if (c == 256 && pad_after_clear) w.PadTo(9);
    }
    Bytes b{12};
    b.insert(b.end(), w.bytes().begin(), w.bytes().end());
    return b;
}

TEST(ArcCrunch8, StringsAndTheCodeBeingDefined) {
    // A B <AB=257> <BA=258> <ABA?> : 259 is the code being defined (KwKwK).
    Bytes packed = Crunched8({'A', 'B', 257, 259}, false);
    EXPECT_EQ(ExpandOk(8, packed, 7), ToBytes("ABABABA"));
}

TEST(ArcCrunch8, ClearDropsTheRestOfTheGroup) {
    // After the clear the packer pads the group of eight codes; the next
    // code starts a new group and creates no string.
    Bytes packed = Crunched8({'A', 'B', 256, 'C', 'D', 257}, true);
    EXPECT_EQ(ExpandOk(8, packed, 6), ToBytes("ABCDCD"));
}

TEST(ArcCrunch8, DamagedStreamsAreRefused) {
    Bytes out;
    Bytes wrong_width = Crunched8({'A'}, false);
    wrong_width[0] = 13;
    EXPECT_EQ(arc::Expand(8, wrong_width.data(), wrong_width.size(), 1, out), arc::Status::BadData);
    Bytes future = Crunched8({'A', 'B', 300}, false);
    EXPECT_EQ(arc::Expand(8, future.data(), future.size(), 10, out), arc::Status::BadData);
    Bytes string_first = Crunched8({257}, false);
    EXPECT_EQ(arc::Expand(8, string_first.data(), string_first.size(), 10, out), arc::Status::BadData);
}

TEST(ArcSquash9, SameLzwWithoutRepeatCode) {
    // 0x90 is a plain byte here.
    BitWriter w;
    for (int c : {0x90, 3, 257}) w.Put(uint32_t(c), 9);
    EXPECT_EQ(ExpandOk(9, w.bytes(), 4), (Bytes{0x90, 3, 0x90, 3}));
}

TEST(ArcSquash9, AByteTooShortForACodeIsNotRead) {
    // Eight codes fill a group of nine bytes; the one byte after them cannot
    // hold a code, so decoding stops there without reading past the data.
    BitWriter w;
    for (int i = 0; i < 8; ++i) w.Put('A', 9);
    Bytes packed = w.bytes();
    packed.push_back(0x41);
    Bytes exact(packed);  // a buffer of exactly this size, for the sanitizers
    Bytes out;
    EXPECT_EQ(arc::Expand(9, exact.data(), exact.size(), 100, out), arc::Status::Ok);
    EXPECT_EQ(out, ToBytes("AAAAAAAA"));
    Bytes crunched{12, 0x41};
    EXPECT_EQ(arc::Expand(8, crunched.data(), crunched.size(), 100, out), arc::Status::Ok);
    EXPECT_TRUE(out.empty());
}

// Crushed, while literals are common: a flag bit, then 8 literal bits or a
// string index of the current width (which starts at 1 bit).
TEST(ArcCrush10, LiteralBitFormAndGrowingWidth) {
    BitWriter w;
    w.Put(0, 1), w.Put('A', 8);  // A
    w.Put(0, 1), w.Put('B', 8);  // B, makes 257 = AB
    w.Put(1, 1), w.Put(1, 1);    // 257, makes 258 = BA; two strings: width 2
    w.Put(1, 1), w.Put(0, 2);    // end
    EXPECT_EQ(ExpandOk(10, w.bytes(), 100), ToBytes("ABAB"));
}

TEST(ArcCrush10, AStringBeforeAnyIsRefused) {
    BitWriter w;
    w.Put(1, 1), w.Put(1, 1);  // 257 as the first code
    Bytes out;
    EXPECT_EQ(arc::Expand(10, w.bytes().data(), w.bytes().size(), 10, out), arc::Status::BadData);
}

// Distilled: a tree of 4 values of 9 bits. Root pair at index 2:
// bit 1 = 'A', bit 0 = pair 0, whose bit 0 = end and bit 1 = a match of 3.
Bytes DistillHeader(int count = 4, int width = 9) {
    Bytes b;
    arctest::Put16(b, uint16_t(count));
    b.push_back(uint8_t(width));
    return b;
}

TEST(ArcDistill11, LiteralsMatchesAndEnd) {
    BitWriter w;
    for (int v : {256 + 4, 257 + 4, 0, 'A' + 4}) w.Put(uint32_t(v), 9);
    w.Put(1, 1);                      // 'A'
    w.Put(0, 1), w.Put(1, 1);         // match of 3
    w.Put(0, 3);                      // offset high 0, no low bits yet: distance 1
    w.Put(0, 1), w.Put(0, 1);         // end
    Bytes packed = DistillHeader();
    packed.insert(packed.end(), w.bytes().begin(), w.bytes().end());
    EXPECT_EQ(ExpandOk(11, packed, 100), ToBytes("AAAA"));
}

TEST(ArcDistill11, DamagedHeadersAreRefused) {
    Bytes out;
    for (Bytes packed : {DistillHeader(1), DistillHeader(0x275), Bytes{4, 0}}) {
        packed.resize(packed.size() + 16, 0);
        EXPECT_EQ(arc::Expand(11, packed.data(), packed.size(), 10, out), arc::Status::BadData);
    }
    // A child index that points past the table.
    BitWriter w;
    for (int v : {256 + 4, 257 + 4, 3, 'A' + 4}) w.Put(uint32_t(v), 9);
    w.Put(0, 1), w.Put(1, 1);
    Bytes packed = DistillHeader();
    packed.insert(packed.end(), w.bytes().begin(), w.bytes().end());
    EXPECT_EQ(arc::Expand(11, packed.data(), packed.size(), 10, out), arc::Status::BadData);
}

// --- the container ---

using arctest::Archive;
using arctest::FakeMember;
using arctest::Stored;

std::vector<arc::Member> List(const Bytes& a, arc::Status want = arc::Status::Ok) {
    std::vector<arc::Member> members;
    EXPECT_EQ(arc::ReadDirectory(a.data(), a.size(), members), want);
    return members;
}

TEST(ArcContainer, HeadersOfBothLayouts) {
    FakeMember old = Stored("OLD.TXT", "old stored");
    old.method = 1;
    Bytes a = Archive({old, Stored("NEW.TXT", "new")});
    auto members = List(a);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "OLD.TXT");
    EXPECT_EQ(members[0].data_offset, 25u);
    EXPECT_EQ(members[0].size, 10u);
    EXPECT_EQ(members[1].name, "NEW.TXT");
    EXPECT_EQ(members[1].date, 0x16C1);
    EXPECT_EQ(members[1].time, 0x6000);
    for (const auto& m : members) {
        Bytes out;
        EXPECT_EQ(arc::Extract(a.data(), a.size(), m, arc::kLastArcMethod, out), arc::Status::Ok);
    }
}

// What lies outside the members is told, for the callers that must not lose it.
TEST(ArcContainer, WhereTheArchiveStartsAndEnds) {
    const Bytes plain = Archive({Stored("A.TXT", "a")});
    auto with = [](Bytes front, const Bytes& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    const struct {
        const char* what;
        Bytes bytes;
        size_t count;
        uint64_t start, end;
    } cases[] = {
        {"a plain archive", plain, 1, 0, plain.size()},
        {"a short stub in front, as a self-unpacking archive has", with({0xEB, 0x10, 0x90}, plain), 1, 3,
         3 + plain.size()},
        {"no end marker: it ends after its last member", Archive({Stored("A.TXT", "a")}, false), 1, 0,
         plain.size() - 2},
        {"PAK's extended records after the end marker are no members",
         with(plain, {0xFE, 0x01, 0x02, 0x78, 0x79, 0xFE, 0x00}), 1, 0, plain.size()},
        {"only an end marker: an archive with nothing in it", {0x1A, 0x00}, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<arc::Member> members;
        arc::Extent extent;
        ASSERT_EQ(arc::ReadDirectory(c.bytes.data(), c.bytes.size(), members, &extent), arc::Status::Ok);
        EXPECT_EQ(members.size(), c.count);
        EXPECT_EQ(extent.start, c.start);
        EXPECT_EQ(extent.end, c.end);
    }
}

TEST(ArcContainer, BrokenArchives) {
    Bytes plain = Archive({Stored("A.TXT", "abc"), Stored("B.TXT", "def")});
    List(ToBytes("this is plain text, no archive at all"), arc::Status::NotArchive);
    List({}, arc::Status::NotArchive);
    // Cut inside the second member's data, and inside its header.
    List(Bytes(plain.begin(), plain.begin() + 29 + 3 + 29 + 1), arc::Status::Truncated);
    List(Bytes(plain.begin(), plain.begin() + 29 + 3 + 10), arc::Status::Truncated);
    // Junk where the second header should be.
    Bytes junk = plain;
    junk[29 + 3] = 'X';
    auto members = List(junk, arc::Status::NotArchive);
    EXPECT_EQ(members.size(), 1u);
    // A Spark entry: the header layout is not known, reading stops there.
    Bytes spark = plain;
    spark[29 + 3 + 1] = 0x82;
    List(spark, arc::Status::UnknownMethod);
}

TEST(ArcContainer, ExtractChecksMethodLengthAndCrc) {
    FakeMember m = Stored("A.TXT", "hello");
    struct Case {
        const char* what;
        FakeMember member;
        uint8_t last_method;
        arc::Status want;
    } cases[] = {
        {"sound", m, arc::kLastArcMethod, arc::Status::Ok},
        {"bad CRC", [&] { auto x = m; x.original = ToBytes("hellp"); return x; }(), 9, arc::Status::BadCrc},
        {"too short", [&] { auto x = m; x.packed = ToBytes("hell"); return x; }(), 9, arc::Status::BadSize},
        {"squashed, a stray byte after its codes and short of its length",
         [&] {
             FakeMember x;
             x.name = "S.TXT";
             x.method = 9;
             BitWriter w;
             for (int i = 0; i < 8; ++i) w.Put('A', 9);
             x.packed = w.bytes();
             x.packed.push_back(0x41);
             x.original = ToBytes("AAAAAAAAA");
             return x;
         }(),
         9, arc::Status::BadSize},
        {"unknown method", [&] { auto x = m; x.method = 12; return x; }(), 11, arc::Status::UnknownMethod},
        {"PAK method for an ARC reader", [&] { auto x = m; x.method = 10; return x; }(), 9,
         arc::Status::UnknownMethod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = Archive({c.member});
        auto members = List(a);
        ASSERT_EQ(members.size(), 1u);
        Bytes out;
        EXPECT_EQ(arc::Extract(a.data(), a.size(), members[0], c.last_method, out), c.want);
    }
}

}  // namespace

namespace {

// Wherever the device fails, the reader says so: a read error, never a
// damaged archive, a bad stream or a crash; a failure in a member's data is
// found when that member is expanded. Stored, crunched, squashed and crushed
// members, and a stub in front of the archive.
TEST(ArcContainer, AnInputThatFailsIsAReadError) {
    std::vector<std::pair<std::string, Bytes>> archives;
    for (const char* name : {"license_crunched.pak", "license_squashed.pak", "license_crushed.pak"}) {
        std::ifstream f(std::string(ARC_FIXTURES) + "/" + name, std::ios::binary);
        ASSERT_TRUE(f) << name;
        archives.emplace_back(name, Bytes(std::istreambuf_iterator<char>(f), {}));
    }
    Bytes stub(300, 0x90);
    const Bytes plain = Archive({Stored("A.TXT", "first member"), Stored("B.TXT", "second member")});
    stub.insert(stub.end(), plain.begin(), plain.end());
    archives.emplace_back("behind a stub", stub);
    for (const auto& [name, archive] : archives) {
        std::vector<arc::Member> good;
        ASSERT_EQ(arc::ReadDirectory(archive.data(), archive.size(), good), arc::Status::Ok) << name;
        bool directoryFailed = false;
        for (uint64_t bad = 0; bad < archive.size(); ++bad) {
            support::FailingInput in(archive, bad, bad + 1);  // a bad sector there
            std::vector<arc::Member> members;
            arc::Status st = arc::ReadDirectory(in, members);
            if (st != arc::Status::Ok) {
                EXPECT_EQ(st, arc::Status::ReadError) << name << " byte " << bad << ": " << arc::StatusText(st);
                directoryFailed = true;
                continue;
            }
            ASSERT_EQ(members.size(), good.size()) << name << " byte " << bad;
            for (const arc::Member& m : members) {
                support::DiscardOutput out;
                arc::Status x = arc::Extract(in, m, arc::kLastPakMethod, out);
                bool inData = bad >= m.data_offset && bad < m.data_offset + m.packed_size;
                if (inData || x != arc::Status::Ok) {
                    EXPECT_EQ(x, arc::Status::ReadError) << name << " byte " << bad << ": " << arc::StatusText(x);
                }
            }
        }
        EXPECT_TRUE(directoryFailed) << name;
    }
}

}  // namespace
