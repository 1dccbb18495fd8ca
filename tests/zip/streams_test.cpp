// Raw streams built by hand with a bit writer, one decoder at a time.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "codecs/zip/decoders.h"
#include "support/bytes.h"
#include "support/streams.h"
#include "test_util.h"

using ziptest::BitWriter;
using ziptest::Bytes;
using zip::Result;

namespace {

Result Decode(Result (*fn)(const uint8_t*, size_t, uint8_t*, size_t), const Bytes& in, size_t size,
              Bytes& out) {
    out.assign(size, 0xEE);
    return fn(in.data(), in.size(), out.data(), out.size());
}

Bytes Shrunk(std::initializer_list<std::pair<unsigned, unsigned>> codes) {
    BitWriter w;
    for (auto [code, width] : codes) w.Put(code, width);
    return w.bytes();
}

}  // namespace

// 97 98 257 259: a growing table with the code-defined-by-itself case; after
// the partial clear the freed 258 and 259 are given out again lowest first,
// and 258, defined from the freed 259, takes its meaning once 259 is redefined.
TEST(Unshrink, PartialClearReusesLowestCodesAndResolvesLaterDefinitions) {
    Bytes in = Shrunk({{97, 9}, {98, 9}, {257, 9}, {259, 9}, {256, 9}, {2, 9}, {99, 9}, {100, 9},
                       {258, 9}, {256, 9}, {1, 9}, {97, 10}});
    const std::string want = "abababacdcdca";
    Bytes out;
    ASSERT_EQ(Decode(zip::Unshrink, in, want.size(), out), Result::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

// With every code given out, codes add nothing until a partial clear frees
// the leaves again.
TEST(Unshrink, FullTableAddsNothingUntilCleared) {
    BitWriter w;
    w.Put(97, 9);
    for (unsigned width = 9; width < 13; ++width) w.Put(256, width), w.Put(1, width);
    const int entries = 8192 - 257;
    for (int i = 0; i < entries + 1; ++i) w.Put(97, 13);  // the last one finds the table full
    w.Put(98, 13);
    w.Put(8191, 13);  // "aa", the last entry made
    w.Put(256, 13), w.Put(2, 13);
    w.Put(99, 13), w.Put(100, 13), w.Put(258, 13);  // 258 = "cd" after the clear
    std::string want = std::string(entries + 2, 'a') + "b" + "aa" + "c" + "d" + "cd";
    Bytes out;
    ASSERT_EQ(Decode(zip::Unshrink, w.bytes(), want.size(), out), Result::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST(Unshrink, RejectsBrokenStreams) {
    struct Case {
        const char* what;
        Bytes in;
        size_t size;
    } cases[] = {
        {"first code not a literal", Shrunk({{257, 9}, {97, 9}}), 2},
        {"unknown control code", Shrunk({{97, 9}, {256, 9}, {3, 9}, {98, 9}}), 2},
        {"width beyond 13 bits",
         Shrunk({{97, 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
                 {256, 13}, {1, 13}, {98, 13}}),
         2},
        {"code not yet defined", Shrunk({{97, 9}, {98, 9}, {260, 9}}), 6},
        // The entry made right after a clear that freed the previous code is
        // given that very code, so it names itself.
        {"entry naming itself", Shrunk({{97, 9}, {98, 9}, {257, 9}, {256, 9}, {2, 9}, {120, 9}, {257, 9}}), 10},
        {"data ends early", Shrunk({{97, 9}, {98, 9}}), 10},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(Decode(zip::Unshrink, c.in, c.size, out), Result::kBadData) << c.what;
    }
}

namespace {

// Follower sets go from byte 255 down to byte 0.
void PutFollowers(BitWriter& w, const std::vector<std::pair<uint8_t, std::string>>& sets) {
    for (int i = 255; i >= 0; --i) {
        std::string set;
        for (auto& s : sets)
            if (s.first == i) set = s.second;
        w.Put(unsigned(set.size()), 6);
        for (char c : set) w.Byte(uint8_t(c));
    }
}

}  // namespace

// With empty follower sets every byte is 8 raw bits, which isolates the
// repeat stage: DLE 0 is a literal DLE, DLE V C a copy, and a length field at
// its maximum takes one more byte. Distances before the start read zeros.
TEST(Unreduce, RepeatExpansionForEveryFactor) {
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        const unsigned mask = 0xFFu >> factor;
        BitWriter w;
        PutFollowers(w, {});
        for (uint8_t b : Bytes{'a', 'b', 'c', 0x90, 0x00, 0x90, 0x02, 0x03}) w.Byte(b);
        w.Byte(0x90);
        w.Byte(uint8_t(mask | 1u << (8 - factor)));  // longest length field, distance high part 1
        w.Byte(10);                                    // added to the length
        w.Byte(0);                                     // distance 256 + 0 + 1
        w.Byte('z');
        Bytes want = ziptest::ToBytes("abc\x90" "abc\x90" "a");
        want.insert(want.end(), mask + 10 + 3, 0);
        want.push_back('z');
        Bytes out;
        out.assign(want.size(), 0xEE);
        ASSERT_EQ(zip::Unreduce(w.bytes().data(), w.bytes().size(), factor, out.data(), out.size()),
                  Result::kOk);
        EXPECT_EQ(out, want);
    }
}

// An index into a set of one or two bytes still takes one bit.
TEST(Unreduce, FollowerSetsSelectByPreviousByte) {
    BitWriter w;
    PutFollowers(w, {{'a', "xy"}, {'b', "z"}});
    w.Byte('a');                 // set of byte 0 is empty: 8 bits
    w.Put(0, 1), w.Put(1, 1);    // after 'a': index 1
    w.Byte('a');                 // after 'y': empty set
    w.Put(1, 1), w.Byte('q');    // after 'a': escape to a literal
    w.Byte('a');
    w.Put(0, 1), w.Put(0, 1);    // 'x'
    w.Byte('b');
    w.Put(0, 1), w.Put(0, 1);    // after 'b': 'z'
    const std::string want = "ayaqaxbz";
    Bytes out(want.size());
    ASSERT_EQ(zip::Unreduce(w.bytes().data(), w.bytes().size(), 1, out.data(), out.size()), Result::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);

    BitWriter bad;
    PutFollowers(bad, {{'b', "z"}});
    bad.Byte('b');
    bad.Put(0, 1), bad.Put(1, 1);  // index 1 of a one-byte set
    out.assign(2, 0);
    EXPECT_EQ(zip::Unreduce(bad.bytes().data(), bad.bytes().size(), 1, out.data(), out.size()),
              Result::kBadData);

    BitWriter big;
    big.Put(33, 6);  // a set can hold at most 32 bytes
    out.assign(1, 0);
    EXPECT_EQ(zip::Unreduce(big.bytes().data(), big.bytes().size(), 1, out.data(), out.size()),
              Result::kBadData);
}

using ziptest::Expand;
using ziptest::Imploded;
using ziptest::Op;

TEST(Explode, AllFourVariants) {
    for (bool big : {false, true})
        for (bool lit_tree : {false, true}) {
            SCOPED_TRACE(std::string(big ? "8K" : "4K") + (lit_tree ? " 3 trees" : " 2 trees"));
            int min_match = lit_tree ? 3 : 2;
            std::vector<Op> ops = {{'a', 0, 0},   {'b', 0, 0},  {-1, 2, 4},      {-1, 1, 70},
                                   {-1, 128, 3},  {0xFF, 0, 0}, {-1, 5000, 66},  {-1, 3, 65},
                                   {-1, 65, 320}, {-1, size_t(big ? 8192 : 4096), 5}};
            Bytes in = Imploded(ops, big, lit_tree, min_match), want = Expand(ops);
            Bytes out(want.size());
            ASSERT_EQ(zip::Explode(in.data(), in.size(), big, lit_tree, min_match, out.data(), out.size()),
                      Result::kOk);
            EXPECT_EQ(out, want);
            // Cut short, the same stream is refused.
            out.assign(want.size() + 40, 0);
            EXPECT_EQ(zip::Explode(in.data(), in.size(), big, lit_tree, min_match, out.data(), out.size()),
                      Result::kBadData);
        }
}

TEST(Explode, RejectsBadTrees) {
    struct Case {
        const char* what;
        Bytes in;
    } cases[] = {
        {"too few symbols", {0, 0xF5}},
        {"too many symbols", {4, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}},
        {"over-full code", {3, 0xF4, 0xF5, 0xF5, 0xF5}},  // 16 codes of 5 bits + 48 of 6
        {"no data", {}},
    };
    for (const Case& c : cases) {
        Bytes out(4);
        EXPECT_EQ(zip::Explode(c.in.data(), c.in.size(), false, false, 2, out.data(), out.size()),
                  Result::kBadData)
            << c.what;
    }
}

TEST(Inflate, MatchesZlibOnItsOwnStreams) {
    Bytes text;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the test text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    Bytes runs(70000, 'x');
    for (size_t i = 0; i < runs.size(); i += 300) runs[i] = uint8_t(i);
    const Bytes inputs[] = {{}, {'a'}, text, support::RandomBytes(50000, 1), runs};
    for (const Bytes& input : inputs)
        for (int level : {0, 1, 6, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
                SCOPED_TRACE("size " + std::to_string(input.size()) + " level " + std::to_string(level) +
                             " strategy " + std::to_string(strategy));
                Bytes packed = ziptest::ZlibDeflate(input, level, strategy);
                Bytes out(input.size());
                ASSERT_EQ(zip::Inflate(packed.data(), packed.size(), false, out.data(), out.size()),
                          Result::kOk);
                EXPECT_EQ(out, input);
            }
}

namespace {

// A stored block of `history`, then a fixed-code block with one match.
Bytes HistoryThenMatch(const Bytes& history, unsigned len_extra, unsigned dist_sym, unsigned dist_extra) {
    BitWriter w;
    w.Put(0, 1), w.Put(0, 2);
    w.Align();
    w.Put(unsigned(history.size()), 16);
    w.Put(~unsigned(history.size()) & 0xFFFF, 16);
    for (uint8_t b : history) w.Byte(b);
    w.Put(1, 1), w.Put(1, 2);
    w.PutCode(0xC0 + (285 - 280), 8);  // length symbol 285
    w.Put(len_extra, 16);              // only deflate64 reads these
    w.PutCode(dist_sym, 5);
    w.Put(dist_extra, 14);
    w.PutCode(0, 7);  // end of block
    return w.bytes();
}

}  // namespace

TEST(Inflate, Deflate64LongLengthsAndFarDistances) {
    Bytes history = support::RandomBytes(60000, 2);
    for (unsigned dist_sym : {30u, 31u}) {
        SCOPED_TRACE(dist_sym);
        const size_t len = 3 + 1000, dist = (dist_sym == 30 ? 32769 : 49153) + 5;
        Bytes in = HistoryThenMatch(history, 1000, dist_sym, 5);
        Bytes want = history;
        for (size_t k = 0; k < len; ++k) want.push_back(want[want.size() - dist]);
        Bytes out(want.size());
        ASSERT_EQ(zip::Inflate(in.data(), in.size(), true, out.data(), out.size()), Result::kOk);
        EXPECT_EQ(out, want);
        // Plain deflate has no distance codes 30 and 31 (and reads length 258).
        EXPECT_NE(zip::Inflate(in.data(), in.size(), false, out.data(), out.size()), Result::kOk);
    }
}

TEST(Inflate, RejectsBrokenStreams) {
    Bytes text = ziptest::ToBytes("hello hello hello hello, deflate");
    Bytes good = ziptest::ZlibDeflate(text, 9);
    BitWriter far;  // a fixed block whose first symbol is a match
    far.Put(1, 1), far.Put(1, 2);
    far.PutCode(1, 7);  // length 3
    far.PutCode(0, 5);  // distance 1, before the start
    far.PutCode(0, 7);
    BitWriter nlen;  // stored block with a bad complement
    nlen.Put(1, 1), nlen.Put(0, 2);
    nlen.Align();
    nlen.Put(1, 16), nlen.Put(1, 16), nlen.Byte('x');
    BitWriter type3;
    type3.Put(1, 1), type3.Put(3, 2);
    struct Case {
        const char* what;
        Bytes in;
        size_t size;
        Result result;
    } cases[] = {
        {"distance before the start", far.bytes(), 3, Result::kBadData},
        {"stored length check", nlen.bytes(), 1, Result::kBadData},
        {"reserved block type", type3.bytes(), 1, Result::kBadData},
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2), text.size(), Result::kBadData},
        {"more output than declared", good, text.size() - 1, Result::kWrongSize},
        {"less output than declared", good, text.size() + 1, Result::kWrongSize},
    };
    for (const Case& c : cases) {
        Bytes out(c.size);
        EXPECT_EQ(zip::Inflate(c.in.data(), c.in.size(), false, out.data(), out.size()), c.result)
            << c.what;
    }
}

// A device that fails after a decoder's first buffer of input, inside its
// loop over the data, makes a read error of every method, never damaged
// data: the failure must not pass for the zero bits that follow a stream.
TEST(Decoders, AFailingDeviceAfterTheFirstBufferIsAReadError) {
    const Bytes data = support::RandomBytes(100000, 5);
    Bytes letters = data;
    for (auto& b : letters) b = uint8_t('a' + b % 16);
    std::vector<ziptest::Op> ops;
    for (uint8_t b : data) ops.push_back({b, 0, 0});
    BitWriter shrunk, reduced;
    for (uint8_t b : data) shrunk.Put(b, 9);
    PutFollowers(reduced, {});
    Bytes plain;  // no DLE, so that every byte is itself
    for (uint8_t b : data) plain.push_back(b == 0x90 ? 0x91 : b);
    for (uint8_t b : plain) reduced.Byte(b);
    using Decode = Result (*)(codec::Input&, const Bytes& stream, const Bytes& want, codec::Output&);
    struct Case {
        const char* what;
        Bytes stream, want;
        Decode decode;
    } cases[] = {
        {"shrunk", shrunk.bytes(), data,
         [](codec::Input& in, const Bytes& s, const Bytes& w, codec::Output& out) {
             return zip::Unshrink(in, 0, s.size(), w.size(), out);
         }},
        {"reduced", reduced.bytes(), plain,
         [](codec::Input& in, const Bytes& s, const Bytes& w, codec::Output& out) {
             return zip::Unreduce(in, 0, s.size(), 4, w.size(), out);
         }},
        {"imploded", ziptest::Imploded(ops, true, true, 3), data,
         [](codec::Input& in, const Bytes& s, const Bytes& w, codec::Output& out) {
             return zip::Explode(in, 0, s.size(), true, true, 3, w.size(), out);
         }},
        {"deflate64", ziptest::ZlibDeflate(letters, 6, Z_HUFFMAN_ONLY), letters,
         [](codec::Input& in, const Bytes& s, const Bytes& w, codec::Output& out) {
             return zip::Inflate(in, 0, s.size(), true, w.size(), out);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.stream.size(), 40000u) << "the stream no longer outgrows the first buffer";
        codec::MemoryInput sound(c.stream.data(), c.stream.size());
        support::CompareOutput same(c.want);
        ASSERT_EQ(c.decode(sound, c.stream, c.want, same), Result::kOk);
        EXPECT_TRUE(same.Same());
        for (uint64_t bad : {uint64_t(40000), uint64_t(c.stream.size() - 1)}) {
            support::FailingInput failing(c.stream, bad, bad + 1);
            support::DiscardOutput out;
            EXPECT_EQ(c.decode(failing, c.stream, c.want, out), Result::kReadError) << "byte " << bad;
        }
    }
}
