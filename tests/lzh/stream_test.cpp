// The LZH codec on streams: listing and decoding from a codec::Input with
// bounded buffers, level-3 headers, and the -lh5- encoder on big mixed data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"
#include "lzh_test_util.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text, then many small deflate streams with tables of their own: the mix
// of a file of documents followed by compressed ones.
Bytes mixed(size_t text, size_t packed) {
    Bytes out = lzhtest::text_like(text, 11);
    std::mt19937 r(5);
    for (unsigned seed = 0; out.size() < text + packed; seed++) {
        Bytes z = lzhtest::text_like(2000 + r() % 30000, seed);
        Bytes g(compressBound(uLong(z.size())));
        uLongf n = uLongf(g.size());
        compress2(g.data(), &n, z.data(), uLong(z.size()), 9);
        out.insert(out.end(), g.begin(), g.begin() + long(n));
    }
    return out;
}

Bytes archive_of(const std::vector<std::pair<std::string, Bytes>>& files) {
    Bytes arc;
    for (auto& [name, data] : files) {
        lzh::Member m;
        m.name = name;
        lzh::append_member(arc, m, data.data(), data.size(), lzh::encode_lh5(data.data(), data.size(), 4));
    }
    arc.push_back(0);
    return arc;
}

// A file that deflate shrinks must shrink as -lh5- too: a block never
// holds more tokens than its 16-bit count can say, however the block
// splitting went.
TEST(LzhBig, MixedDataEncodesAsLh5AndRoundTrips) {
    Bytes data = mixed(2 << 20, 2 << 20);
    Bytes arc = archive_of({{"MIXED.DAT", data}});
    codec::MemoryInput in(arc.data(), arc.size());
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(in, members), lzh::Status::Ok);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].method, "-lh5-");
    EXPECT_LT(members[0].csize, data.size() * 7 / 10);
    Bytes out;
    codec::VectorOutput vo(out);
    ASSERT_EQ(lzh::decode_member(in, members[0], vo), lzh::Status::Ok);
    EXPECT_TRUE(out == data);
}

// Members big enough to cross the window, the decoder's buffers and the
// reader's, stored and packed, decode the same from a stream as in memory.
TEST(LzhStream, DecodesAcrossEveryBufferBoundary) {
    Bytes text = lzhtest::text_like(700001, 3), noise = support::RandomBytes(200003, 4);
    Bytes mix = text;
    mix.insert(mix.begin() + 65536, noise.begin(), noise.end());
    Bytes arc = archive_of({{"TEXT.TXT", text}, {"NOISE.BIN", noise}, {"MIX.BIN", mix},
                            {"EMPTY", {}}, {"RUN.BIN", Bytes(300000, 'a')}});
    codec::MemoryInput in(arc.data(), arc.size());
    std::vector<lzh::Member> streamed, held;
    ASSERT_EQ(lzh::list_members(in, streamed), lzh::Status::Ok);
    ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), held), lzh::Status::Ok);
    ASSERT_EQ(streamed.size(), 5u);
    EXPECT_EQ(streamed[1].method, "-lh0-");
    for (size_t i = 0; i < streamed.size(); i++) {
        SCOPED_TRACE(streamed[i].name);
        EXPECT_EQ(streamed[i].data_offset, held[i].data_offset);
        EXPECT_EQ(streamed[i].csize, held[i].csize);
        Bytes a, b;
        codec::VectorOutput out(a);
        ASSERT_EQ(lzh::decode_member(in, streamed[i], out), lzh::Status::Ok);
        ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), held[i], b), lzh::Status::Ok);
        EXPECT_TRUE(a == b);
    }
}

// Other tools' -lh6- and -lh7- members, with repeats that reach back
// further than -lh5- can: the stream decoder keeps the whole window.
TEST(LzhStream, DecodesWideWindowsFromAnotherTool) {
    if (!support::HaveProgram("jlha")) GTEST_SKIP() << "jlha absent";
    support::TempDir dir;
    Bytes noise = support::RandomBytes(30000, 9), text = lzhtest::skewed(40000, 3), data;
    for (const Bytes* part : {&noise, &text, &noise, &text, &noise})
        data.insert(data.end(), part->begin(), part->end());
    support::WriteFile(dir.path() + "/X.BIN", data);
    for (const char* method : {"6", "7"}) {
        SCOPED_TRACE(method);
        std::string arc = dir.path() + "/T" + method + ".LZH";
        ASSERT_EQ(support::Run("cd " + dir.path() + " && jlha ao" + method + "q " + arc + " X.BIN >/dev/null 2>&1"), 0);
        Bytes bytes = support::ReadFile(arc);
        codec::MemoryInput in(bytes.data(), bytes.size());
        std::vector<lzh::Member> members;
        ASSERT_EQ(lzh::list_members(in, members), lzh::Status::Ok);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].method, std::string("-lh") + method + "-");
        Bytes out;
        codec::VectorOutput vo(out);
        ASSERT_EQ(lzh::decode_member(in, members[0], vo), lzh::Status::Ok);
        EXPECT_TRUE(out == data);
    }
}

TEST(LzhStream, FailuresAreReportedNotHidden) {
    Bytes text = lzhtest::text_like(300000, 8);
    Bytes arc = archive_of({{"A.TXT", text}});
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), members), lzh::Status::Ok);
    const lzh::Member m = members[0];
    Bytes sink;
    codec::VectorOutput out(sink);
    {
        support::FailingInput in(arc, m.data_offset + m.csize / 2);  // gone from there on
        EXPECT_EQ(lzh::decode_member(in, m, out), lzh::Status::IoError);
        support::FailingInput none(arc, 0);
        EXPECT_EQ(lzh::list_members(none, members), lzh::Status::IoError);
    }
    {
        codec::MemoryInput in(arc.data(), arc.size());
        support::DiscardOutput full(100000);
        EXPECT_EQ(lzh::decode_member(in, m, full), lzh::Status::IoError);
    }
    {
        Bytes bad = arc;
        bad[m.data_offset + m.csize / 2] ^= 0x40;
        codec::MemoryInput in(bad.data(), bad.size());
        lzh::Status st = lzh::decode_member(in, m, out);
        EXPECT_TRUE(st == lzh::Status::Corrupt || st == lzh::Status::CrcError) << lzh::status_text(st);
        codec::MemoryInput cut(arc.data(), arc.size() - 100);
        EXPECT_EQ(lzh::list_members(cut, members), lzh::Status::Truncated);
    }
}

// The last region keeps a second ending, its last token alone in a block
// of one-symbol tables, for when the padding is too short for a reader
// that looks ahead; both endings decode to the same bytes, and streams end
// on their last byte either way.
TEST(LzhEncode, BothEndingsOfAStreamDecodeAlike) {
    int safe = 0, plain = 0;
    for (unsigned seed = 0; seed < 60; seed++) {
        Bytes data = lzhtest::skewed(300 + seed * 97, seed);
        lzh::Lh5Bits b = lzh::encode_lh5_region(data.data(), data.size(), 0);
        Bytes back(data.size());
        ASSERT_EQ(lh_decode(b.bytes.data(), b.bytes.size(), 13, back.data(), back.size()), LH_OK);
        EXPECT_TRUE(back == data);
        Bytes s = lzh::encode_lh5(data.data(), data.size());
        EXPECT_EQ(s.size(), b.need > (8 - b.bits % 8) % 8 ? (b.safe_bits + 7) / 8 : (b.bits + 7) / 8);
        if (b.need == 0) continue;
        (b.need > (8 - b.bits % 8) % 8 ? safe : plain)++;
        ASSERT_EQ(lh_decode(b.safe.data(), b.safe.size(), 13, back.data(), back.size()), LH_OK);
        EXPECT_TRUE(back == data);
    }
    EXPECT_GT(safe, 0);
    EXPECT_GT(plain, 0);
}

// A self-extracting program's archive is found after the program, in a
// stream as in memory.
TEST(LzhStream, FindsAnArchiveAfterAProgram) {
    Bytes text = lzhtest::text_like(5000, 1);
    Bytes exe(1000, 'M');
    Bytes arc = archive_of({{"A.TXT", text}});
    exe.insert(exe.end(), arc.begin(), arc.end());
    codec::MemoryInput in(exe.data(), exe.size());
    EXPECT_EQ(lzh::find_archive(in), 1000u);
    EXPECT_EQ(lzh::find_archive(exe.data(), exe.size()), 1000u);
    codec::MemoryInput none(exe.data(), 1000);
    EXPECT_EQ(lzh::find_archive(none), 1000u);
}

// Where an archive ends decides what a writer may write into: every reader
// of ours stops at the same place and says what lies beyond it.
TEST(LzhReading, WhereAnArchiveEnds) {
    const Bytes two = archive_of({{"A.TXT", lzhtest::text_like(3000, 2)}, {"B.TXT", {'b'}}});
    const Bytes members(two.begin(), two.end() - 1);
    auto with = [&](Bytes front, const Bytes& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    const Bytes program(700, 'M');
    const std::string fixtures = LZH_FIXTURES;
    const struct {
        const char* what;
        Bytes bytes;
        size_t start;
        lzh::Status want;
        size_t count;    // members listed
        uint64_t end;    // of the extent, on Ok and BytesAfterEnd
        bool end_mark;
    } cases[] = {
        {"a lone end mark is the empty archive", {0}, 0, lzh::Status::Ok, 0, 1, true},
        {"an empty file", {}, 0, lzh::Status::NotArchive, 0, 0, false},
        {"a 0 byte with more after it", {0, 0, 3, 0xF3, 0, 0}, 0, lzh::Status::NotArchive, 0, 0, false},
        {"two members and the end mark", two, 0, lzh::Status::Ok, 2, two.size(), true},
        {"no end mark after the last member", members, 0, lzh::Status::Ok, 2, members.size(), false},
        {"bytes after the end mark", with(two, {'j', 'u', 'n', 'k'}), 0, lzh::Status::BytesAfterEnd, 2,
         two.size(), true},
        {"a second end mark", with(two, {0}), 0, lzh::Status::BytesAfterEnd, 2, two.size(), true},
        {"padding to a 128-byte block", with(two, Bytes(128 - two.size() % 128, 0x1A)), 0,
         lzh::Status::BytesAfterEnd, 2, two.size(), true},
        {"behind a program", with(program, two), program.size(), lzh::Status::Ok, 2,
         program.size() + two.size(), true},
        {"the public Amiga program", support::ReadFile(fixtures + "/amiga_sfx.run"), 0,
         lzh::Status::NotArchive, 0, 0, false},
        {"the public archive with junk", support::ReadFile(fixtures + "/withjunk.lzh"), 0,
         lzh::Status::BytesAfterEnd, 6, 420, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<lzh::Member> listed;
        lzh::Extent extent;
        codec::MemoryInput in(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(lzh::list_members(in, listed, c.start, &extent), c.want);
        EXPECT_EQ(listed.size(), c.count);
        if (c.want == lzh::Status::Ok || c.want == lzh::Status::BytesAfterEnd) {
            EXPECT_EQ(extent.start, c.start);
            EXPECT_EQ(extent.end, c.end);
            EXPECT_EQ(extent.end_mark, c.end_mark);
        }
    }
}

TEST(LzhLevel3, ListsAndDecodesLikeTheOtherLevels) {
    Bytes text = lzhtest::text_like(50000, 6), packed = lzh::encode_lh5(text.data(), text.size());
    Bytes arc;
    lzhtest::append_level3(arc, "plain.txt", text);
    lzhtest::append_level3(arc, "packed.txt", text, "-lh5-", packed);
    lzhtest::append_level3(arc, "empty", {});
    arc.push_back(0);
    codec::MemoryInput in(arc.data(), arc.size());
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(in, members), lzh::Status::Ok);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[1].name, "packed.txt");
    EXPECT_EQ(members[1].level, 3);
    EXPECT_EQ(members[1].os, 'U');
    EXPECT_EQ(members[1].unix_time, 981173106u);
    for (int i = 0; i < 3; i++) {
        Bytes out;
        codec::VectorOutput vo(out);
        ASSERT_EQ(lzh::decode_member(in, members[size_t(i)], vo), lzh::Status::Ok);
        EXPECT_TRUE(out == (i < 2 ? text : Bytes()));
    }
    // The header CRC guards the header.
    Bytes bad = arc;
    bad[members[0].data_offset - 3] ^= 1;
    EXPECT_EQ(lzh::list_members(bad.data(), bad.size(), members), lzh::Status::Corrupt);
    // lhasa reads the fixture the same: its layout is right.
    if (!support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa absent";
    support::TempDir dir;
    support::WriteFile(dir.path() + "/L3.LZH", arc);
    EXPECT_EQ(support::Run("cd " + dir.path() + " && lhasa t L3.LZH >/dev/null"), 0);
}

}  // namespace
