// The encoder on its own: raw streams inflate back (judged by zlib), pieces
// join, archives are laid out as a DOS packer lays them out, the archive
// bytes do not depend on the thread count, and other tools read them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/optimal.h"
#include "codecs/zipenc/match_finder.h"
#include "codecs/zipenc/pack.h"
#include "codecs/zipenc/reblock.h"
#include "codecs/zipenc/zip_check.h"
#include "codecs/zipenc/zip_writer.h"
#include "helpers.h"

using namespace zipenctest;
using zipenc::kPieceSize;

namespace {

// Inflates with zlib, an independent decoder, after `history`; false on any
// stream fault or when bytes follow the end of the stream.
bool InflateWith(const Bytes& history, const Bytes& in, size_t size, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    if (!history.empty() &&
        inflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size())) != Z_OK) {
        inflateEnd(&z);
        return false;
    }
    out.assign(size + 1, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    bool ok = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return ok;
}

bool Inflate(const Bytes& in, size_t size, Bytes& out) { return InflateWith({}, in, size, out); }

// Raw deflate by zlib, whose block choices differ from ours.
Bytes ZDeflate(const Bytes& in, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The type of each block of a raw stream (0 stored, 1 fixed, 2 dynamic), as
// zlib finds them: it stops before every block header but the first when
// asked to.
std::vector<int> BlockTypes(const Bytes& in) {
    std::vector<int> types;
    z_stream z{};
    if (in.empty() || inflateInit2(&z, -15) != Z_OK) return types;
    types.push_back(in[0] >> 1 & 3);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    Bytes sink(1 << 16);
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        int r = inflate(&z, Z_BLOCK);
        if (r != Z_OK) break;
        if ((z.data_type & 128) && !(z.data_type & 64) && z.avail_in) {
            size_t at = z.total_in * 8 - size_t(z.data_type & 7) + 1;  // past the final flag
            unsigned two = in[at / 8] >> (at % 8) | (at / 8 + 1 < in.size() ? in[at / 8 + 1] << (8 - at % 8) : 0);
            types.push_back(int(two & 3));
        }
    }
    inflateEnd(&z);
    return types;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> Samples() {
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"run", Bytes(3 << 20, 'a')},
        {"random", RandomBytes(200000, 1)},
        {"words", Words(100000, 2)},
        // Several pieces, the first joins ending in a stored block, the
        // next ones in compressed blocks, at every bit offset.
        {"mixed pieces", Concat({RandomBytes(700000, 3), Words(1500000, 4), RandomBytes(300000, 5), Words(900000, 6)})},
        {"zeros then words", Concat({Bytes(kPieceSize - 3, 0), Words(kPieceSize + 77, 7)})},
    };
}

TEST(DeflateBest, RoundTripsThroughZlib) {
    for (zipenc::Effort effort : {zipenc::kEffortMost, zipenc::kEffortLess, zipenc::Effort{6, 0, 100000}})
        for (const Sample& s : Samples()) {
            SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(effort.level));
            Bytes packed, back;
            ASSERT_TRUE(zipenc::DeflateBest(s.data.data(), s.data.size(), packed, effort));
            ASSERT_TRUE(Inflate(packed, s.data.size(), back));
            EXPECT_TRUE(back == s.data);
        }
}

// The least effort takes the optimal parse (libdeflate's level 10) for bytes
// that mostly start no repeat, and the lazy one (level 9) for long repeats,
// on either side of the size where its share changes; both decode.
TEST(DeflateBest, TheLeastEffortParsesOptimallyWhereFewBytesRepeat) {
    auto words = [](size_t n, size_t kinds, uint32_t seed) {  // `kinds` words of 3 to 9 letters, at random
        std::mt19937 rng(seed);
        std::vector<std::string> vocabulary(kinds);
        for (std::string& w : vocabulary)
            for (size_t k = 3 + rng() % 7; k--;) w += char('a' + rng() % 26);
        Bytes b;
        while (b.size() < n) {
            const std::string& w = vocabulary[rng() % vocabulary.size()];
            b.insert(b.end(), w.begin(), w.end());
            b.push_back(' ');
        }
        b.resize(n);
        return b;
    };
    auto lines = [](size_t n) {  // one long line over and over, a counter in it
        std::string s;
        char line[96];
        for (unsigned i = 0; s.size() < n; i++)
            s.append(line, size_t(std::snprintf(line, sizeof line,
                                                "the quick brown fox jumps over the lazy dog, line %05u of the table\n", i)));
        s.resize(n);
        return Bytes(s.begin(), s.end());
    };
    const zipenc::Effort lazy{9, 0, kPieceSize, false, SIZE_MAX}, optimal{10, 0, kPieceSize, false, SIZE_MAX};
    const struct {
        const char* name;
        Bytes data;
        bool optimal;
    } cases[] = {{"words, 20 KB", words(20000, 1000, 1), true},
                 {"words, 200 KB", words(200000, 3000, 2), true},
                 {"lines, 20 KB", lines(20000), false},
                 {"lines, 200 KB", lines(200000), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = zipenc::DeflatePiece(c.data.data(), c.data.size(), zipenc::kEffortLess), back;
        ASSERT_TRUE(Inflate(packed, c.data.size(), back));
        EXPECT_TRUE(back == c.data);
        EXPECT_EQ(packed, zipenc::DeflatePiece(c.data.data(), c.data.size(), c.optimal ? optimal : lazy));
        EXPECT_NE(packed, zipenc::DeflatePiece(c.data.data(), c.data.size(), c.optimal ? lazy : optimal));
    }
}

// Counting tables, on which a lazy parse loses even to zip -9: no effort
// packs them larger than zlib's level 9 does. Sizes for the lazy and the
// optimal parse of the least effort.
TEST(DeflateBest, NoEffortLosesToZlibOnNumberTables) {
    auto table = [](unsigned from, unsigned to, const char* format) {
        std::string s;
        char line[32];
        for (unsigned i = from; i < to; i++) s.append(line, size_t(std::snprintf(line, sizeof line, format, i, 3 * i)));
        return Bytes(s.begin(), s.end());
    };
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {{"numbers", table(10000, 12800, "%u\n")},
                 {"pairs", table(1, 2500, "%u,%u\n")},
                 {"hex", table(4096, 9000, "%x\n")},
                 {"many numbers", table(1, 60000, "%u\n")}};
    for (zipenc::Effort effort : {zipenc::kEffortMost, zipenc::kEffortMiddle, zipenc::kEffortLess})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(effort.level));
            Bytes packed, back;
            ASSERT_TRUE(zipenc::DeflateBest(c.data.data(), c.data.size(), packed, effort));
            ASSERT_TRUE(Inflate(packed, c.data.size(), back));
            EXPECT_TRUE(back == c.data);
            EXPECT_LE(packed.size(), ZDeflate(c.data, 9, Z_DEFAULT_STRATEGY).size());
        }
}

TEST(DeflateBest, PiecesCostLittle) {
    // Cut into pieces, text must come out close to one stream over the whole
    // input: each piece starts with the window before it, so only a block's
    // header and the realigning remain at each piece boundary (under 30 bytes
    // here); a piece that lost its window would cost thousands.
    Bytes text = Words(4 << 20, 14), packed;
    size_t pieces = zipenc::PieceStarts(text.size(), zipenc::kEffortMost.piece).size();
    ASSERT_GT(pieces, 4u);
    ASSERT_TRUE(zipenc::DeflateBest(text.data(), text.size(), packed));
    Bytes whole = zipenc::DeflatePiece(text.data(), text.size());
    EXPECT_LT(packed.size(), whole.size() + 60 * (pieces - 1));
}

TEST(DeflateBest, PieceReachesIntoItsHistory) {
    // A piece that repeats its history is a handful of long matches, and
    // inflates once the history is given.
    Bytes history = RandomBytes(32768, 21), tail(history.end() - 20000, history.end());
    Bytes piece = Concat({tail, tail, tail});
    Bytes data = Concat({history, piece});
    Bytes stream = zipenc::DeflatePiece(data.data() + history.size(), piece.size(), zipenc::kEffortMost,
                                        history.size());
    ASSERT_FALSE(stream.empty());
    EXPECT_LT(stream.size(), 1000u);  // 60000 bytes, more than 20000 without the history
    Bytes back;
    ASSERT_TRUE(InflateWith(history, stream, piece.size(), back));
    EXPECT_TRUE(back == piece);
}

// The longest match at byte p of base[0, n) that starts before it, within
// the window, by trying every distance.
size_t LongestMatch(const uint8_t* base, size_t n, size_t p) {
    size_t best = 0;
    for (size_t d = 1; d <= std::min<size_t>(p, 32768); d++) {
        size_t len = 0;
        while (len < 258 && p + len < n && base[p + len] == base[p + len - d]) len++;
        best = std::max(best, len);
    }
    return best;
}

// Every match the finder records is real and within reach, lengths rise at
// each byte, and with a search deep enough the longest at a byte is the
// longest there is (after a match of the full 258 bytes, the bytes it covers
// have none of their own).
TEST(MatchFinder, RecordsTheLongestMatchOfEachByte) {
    Bytes records;
    for (uint32_t i = 0; i < 700; i++) {
        uint8_t rec[8] = {uint8_t(i), uint8_t(i >> 8), 0, 0, uint8_t(i % 7), 1, uint8_t(i * 13 % 5), 0};
        records.insert(records.end(), rec, rec + 8);
    }
    Bytes early = RandomBytes(1000, 34);
    struct Case {
        const char* name;
        Bytes data;
        size_t prefix, every;  // bytes of history; the longest checked at every such byte
    } cases[] = {
        {"words", Words(6000, 31), 0, 1},
        {"words after their history", Words(9000, 32), 4000, 1},
        {"records", records, 0, 1},
        {"random after history", RandomBytes(3000, 33), 1000, 1},
        {"zeros", Bytes(1500, 0), 0, 1},
        // A repeat one byte past the window, then past the trees' ring.
        {"far repeat", Concat({early, RandomBytes(32769 - 1000, 35), early, Words(40000, 36)}), 0, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* base = c.data.data();
        size_t n = c.data.size(), size = n - c.prefix;
        zipenc::MatchCache cache;
        ASSERT_TRUE(cache.Build(base + c.prefix, size, c.prefix, 1u << 20, 258));
        size_t covered = 0;
        for (size_t p = 0; p < size; p++) {
            size_t at = c.prefix + p, last = 0;
            for (const zipenc::Match* m = cache.begin(p); m != cache.end(p); ++m) {
                ASSERT_GT(m->len, last) << "at " << p;
                ASSERT_LE(m->len, std::min<size_t>(258, size - p)) << "at " << p;
                ASSERT_TRUE(m->dist >= 1 && m->dist <= std::min<size_t>(at, 32768)) << "at " << p;
                ASSERT_EQ(0, std::memcmp(base + at, base + at - m->dist, m->len)) << "at " << p;
                last = m->len;
            }
            if (covered) {
                EXPECT_EQ(last, 0u) << "inside a full match at " << p;
                covered--;
                continue;
            }
            if (p % c.every == 0) {
                size_t longest = LongestMatch(base, n, at);
                EXPECT_EQ(last, longest >= 3 ? longest : 0) << "at " << p;
            }
            if (last == 258) covered = 257;
        }
    }
}

// A cache is kept and built again piece after piece, and the search's
// tables serve one build after another: what a larger input left in either
// must not show in the matches of a smaller one. The references are built
// first, smallest first, so that no earlier input was larger than theirs.
TEST(MatchFinder, BuiltAgainFindsWhatAFreshOneFinds) {
    Bytes early = RandomBytes(1000, 41);
    Bytes large = Concat({early, Words(70000, 42), early}), small = Words(5000, 43);
    Bytes withHistory = Concat({Words(3000, 44), small});
    struct Input {
        const Bytes* data;
        size_t prefix;
        const uint8_t* piece() const { return data->data() + prefix; }
        size_t size() const { return data->size() - prefix; }
    };
    const Input inSmall{&small, 0}, inHistory{&withHistory, 3000}, inLarge{&large, 0}, inLargeLate{&large, 2000};
    const Input* order[] = {&inLarge, &inSmall, &inHistory, &inLargeLate, &inSmall};
    std::map<const Input*, std::unique_ptr<zipenc::MatchCache>> fresh;
    for (const Input* in : {&inSmall, &inHistory, &inLargeLate, &inLarge}) {
        fresh[in] = std::make_unique<zipenc::MatchCache>();
        ASSERT_TRUE(fresh[in]->Build(in->piece(), in->size(), in->prefix, 32, 258));
    }
    zipenc::MatchCache kept;
    for (const Input* in : order) {
        const zipenc::MatchCache& ref = *fresh[in];
        ASSERT_TRUE(kept.Build(in->piece(), in->size(), in->prefix, 32, 258));
        for (size_t p = 0; p < in->size(); p++) {
            ASSERT_EQ(ref.end(p) - ref.begin(p), kept.end(p) - kept.begin(p)) << "at " << p;
            for (const zipenc::Match *a = ref.begin(p), *b = kept.begin(p); a != ref.end(p); ++a, ++b)
                ASSERT_TRUE(a->len == b->len && a->dist == b->dist) << "at " << p;
        }
    }
}

// Each pass of our parse prices the commands by the counts of the last one,
// and the last ones by the codes the block would be written with: passes of
// either kind must find a cheaper stream on text and on binary records,
// further ones never a dearer one, and every one still inflates to the data.
TEST(DeflateBest, ParsePassesPay) {
    Bytes records = Words(3000, 37);
    for (uint32_t i = 0; i < 20000; i++) {
        uint8_t rec[12] = {uint8_t(i), uint8_t(i >> 8), 0, 0, uint8_t(i % 7), 1, 0, uint8_t(i * 13 % 5),
                           records[i % 997], records[i % 991], records[i % 983], 0};
        records.insert(records.end(), rec, rec + 12);
    }
    for (const Bytes& data : {Words(400000, 38), records}) {
        size_t last = SIZE_MAX;
        struct Passes {
            unsigned counted, coded;
            bool gains;
        } const kPasses[] = {{0, 0, false}, {2, 0, true}, {2, 1, true}, {10, 1, false}, {10, 3, false}};
        for (const Passes& p : kPasses) {
            SCOPED_TRACE(std::to_string(p.counted) + " passes, " + std::to_string(p.coded) + " by the codes");
            zipenc::Effort effort = zipenc::kEffortMost;
            effort.passes = p.counted;
            effort.coded = p.coded;
            Bytes stream = zipenc::DeflatePiece(data.data(), data.size(), effort), back;
            if (p.gains) EXPECT_LT(stream.size(), last);
            else EXPECT_LE(stream.size(), last);
            last = stream.size();
            ASSERT_TRUE(Inflate(stream, data.size(), back));
            EXPECT_TRUE(back == data);
        }
    }
}

// The parse's wide loop and its plain one (for processors without AVX2)
// make the same bytes: lengths that end mid-vector, matches reaching the end
// of the piece, and long runs.
TEST(DeflateBest, WideAndPlainParsesAgree) {
    const Bytes inputs[] = {Words(300000, 41), Bytes(70000, 'z'), Concat({Words(5000, 42), Words(5000, 42)}),
                            Concat({RandomBytes(3000, 43), Bytes(259, 'q'), RandomBytes(3000, 43), Bytes(7, 'q')})};
    struct Restore {
        bool was;
        ~Restore() { zipenc::UseWideParse(was); }
    } restore{zipenc::UseWideParse(true)};
    for (const Bytes& data : inputs) {
        SCOPED_TRACE(data.size());
        zipenc::UseWideParse(true);
        Bytes wide = zipenc::DeflatePiece(data.data(), data.size(), zipenc::kEffortMost);
        zipenc::UseWideParse(false);
        Bytes plain = zipenc::DeflatePiece(data.data(), data.size(), zipenc::kEffortMost), back;
        EXPECT_TRUE(wide == plain);
        ASSERT_TRUE(Inflate(plain, data.size(), back));
        EXPECT_TRUE(back == data);
    }
}

// A small input whose head is text and whose tail does not shrink (a small
// image: its header, then its compressed pixels) is cut between the two,
// and the tail stored: one block for both would pay for the tail too.
TEST(DeflateBest, SmallInputCutWhereItStopsShrinking) {
    Bytes data = Concat({Words(300, 53), RandomBytes(700, 54)}), back;
    Bytes stream = zipenc::DeflatePiece(data.data(), data.size());
    ASSERT_TRUE(Inflate(stream, data.size(), back));
    EXPECT_TRUE(back == data);
    std::vector<int> types = BlockTypes(stream);
    ASSERT_GE(types.size(), 2u);
    EXPECT_NE(types.front(), 0);
    EXPECT_EQ(types.back(), 0);
}

// zlib's streams of several kinds: the commands decode to the data, and
// reblocking gives a stream that zlib inflates and that is never longer.
TEST(Reblock, KeepsTheDataAndNeverGrows) {
    Bytes mixed = Concat({Words(40000, 15), RandomBytes(9000, 16), Bytes(70000, 0), Words(200000, 17)});
    struct Case {
        const char* name;
        Bytes data;
        int level, strategy;
    } cases[] = {
        {"dynamic", mixed, 9, Z_DEFAULT_STRATEGY}, {"fixed", mixed, 9, Z_FIXED},
        {"stored", mixed, 0, Z_DEFAULT_STRATEGY},  {"huffman only", mixed, 9, Z_HUFFMAN_ONLY},
        {"runs", mixed, 9, Z_RLE},                 {"tiny", Bytes{'a', 'b'}, 9, Z_DEFAULT_STRATEGY},
        {"empty", Bytes{}, 9, Z_DEFAULT_STRATEGY},  {"one literal kind", Bytes(5, 'q'), 9, Z_HUFFMAN_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = ZDeflate(c.data, c.level, c.strategy);
        std::vector<zipenc::Token> tokens;
        ASSERT_TRUE(zipenc::DecodeTokens(stream.data(), stream.size(), c.data.size(), tokens));
        Bytes replay;
        for (const zipenc::Token& t : tokens) {
            if (!t.dist) {
                replay.push_back(static_cast<uint8_t>(t.litlen));
                continue;
            }
            for (unsigned i = 0; i < t.litlen; i++) replay.push_back(replay[replay.size() - t.dist]);
        }
        EXPECT_TRUE(replay == c.data);
        EXPECT_FALSE(zipenc::DecodeTokens(stream.data(), stream.size(), c.data.size() + 1, tokens));
        for (size_t run : {16u, 128u, 4096u}) {
            Bytes re = stream, back;
            ASSERT_TRUE(zipenc::Reblock(c.data.data(), c.data.size(), re, run));
            EXPECT_LE(re.size(), stream.size());
            ASSERT_TRUE(Inflate(re, c.data.size(), back));
            EXPECT_TRUE(back == c.data);
        }
    }
    // The commands of a zlib stream at level 9 cost less in fewer, better
    // placed blocks with tighter headers.
    Bytes stream = ZDeflate(mixed, 9, Z_DEFAULT_STRATEGY), re = stream;
    ASSERT_TRUE(zipenc::Reblock(mixed.data(), mixed.size(), re, 128));
    EXPECT_LT(re.size(), stream.size());
}

TEST(Reblock, RefusesWhatDoesNotDecode) {
    Bytes words = Words(5000, 18);
    Bytes stream = ZDeflate(words, 9, Z_DEFAULT_STRATEGY);
    Bytes cut(stream.begin(), stream.end() - 3), copy = cut;
    EXPECT_FALSE(zipenc::Reblock(words.data(), words.size(), copy, 128));
    EXPECT_TRUE(copy == cut);
    Bytes far = {0x03, 0x02, 0x00};  // fixed block: length 3 at distance 1, before the start
    std::vector<zipenc::Token> tokens;
    EXPECT_FALSE(zipenc::DecodeTokens(far.data(), far.size(), 10, tokens));
}

TEST(PieceStarts, DependOnSizeOnly) {
    EXPECT_EQ(zipenc::PieceStarts(0), std::vector<size_t>{0});
    EXPECT_EQ(zipenc::PieceStarts(kPieceSize), std::vector<size_t>{0});
    // A short tail joins the piece before it.
    EXPECT_EQ(zipenc::PieceStarts(kPieceSize * 3 / 2 - 1), std::vector<size_t>{0});
    EXPECT_EQ(zipenc::PieceStarts(kPieceSize * 3 / 2), (std::vector<size_t>{0, kPieceSize}));
}

TEST(JoinPieces, HandMadeStreamsOfEveryBlockType) {
    // zlib streams: fixed codes, dynamic codes, stored; joined in orders that
    // put each kind after an odd bit offset.
    auto zdeflate = ZDeflate;
    Bytes a = Words(3000, 8), b = RandomBytes(5000, 9), c = Bytes{'z'};
    std::vector<Bytes> fixed = {zdeflate(a, 9, Z_FIXED), zdeflate(c, 9, Z_FIXED)};
    std::vector<Bytes> stored = {zdeflate(b, 0, 0), zdeflate(a, 0, 0)};
    std::vector<Bytes> dynamic = {zdeflate(a, 9, 0), zdeflate(b, 9, Z_HUFFMAN_ONLY)};
    Bytes data = Concat({a, c, b, a, a, b});
    std::vector<Bytes> pieces = {fixed[0], fixed[1], stored[0], stored[1], dynamic[0], dynamic[1]};
    Bytes joined, back;
    ASSERT_TRUE(zipenc::JoinPieces(pieces, joined));
    ASSERT_TRUE(Inflate(joined, data.size(), back));
    EXPECT_TRUE(back == data);
}

TEST(JoinPieces, RefusesBrokenPieces) {
    Bytes good;
    Bytes words = Words(1000, 10);
    ASSERT_TRUE(zipenc::DeflateBest(words.data(), words.size(), good));
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes reserved = {0x07};  // final block of the reserved type 3
    Bytes out;
    EXPECT_FALSE(zipenc::JoinPieces({cut, good}, out));
    EXPECT_FALSE(zipenc::JoinPieces({reserved, good}, out));
    EXPECT_FALSE(zipenc::JoinPieces({Bytes{}, good}, out));
}

struct MemberInput {
    std::string name;
    uint16_t dosTime = 0, dosDate = 0;
    uint8_t attr = 0x20;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

std::vector<MemberInput> Inputs(const std::vector<Sample>& samples) {
    std::vector<MemberInput> in;
    int k = 0;
    for (const Sample& s : samples) {
        MemberInput m;
        m.name = "FILE" + std::to_string(k++) + ".DAT";
        m.dosDate = 0x16C1;  // 1991-06-01
        m.dosTime = 0x6000 + static_cast<uint16_t>(k);
        m.attr = k % 2 ? 0x21 : 0x20;
        m.data = s.data.data();
        m.size = s.data.size();
        in.push_back(m);
    }
    return in;
}

// Members in memory; `second` gives the bytes a member reads the second time.
class MemorySource : public zipenc::MemberSource {
public:
    explicit MemorySource(const std::vector<MemberInput>& in) : in_(in) {}
    size_t Count() const override { return in_.size(); }
    zipenc::MemberHeader Header(size_t i) const override {
        return {in_[i].name, in_[i].dosTime, in_[i].dosDate, in_[i].attr};
    }
    std::unique_ptr<codec::Input> Open(size_t i, int&) override {
        const Bytes* again = opened_.count(i) && second.count(i) ? &second.at(i) : nullptr;
        opened_.insert(i);
        if (again) return std::make_unique<codec::MemoryInput>(again->data(), again->size());
        return std::make_unique<codec::MemoryInput>(in_[i].data, in_[i].size);
    }
    std::map<size_t, Bytes> second;

private:
    const std::vector<MemberInput>& in_;
    std::set<size_t> opened_;
};

Bytes Archive(const std::vector<MemberInput>& in, unsigned threads, zipenc::Effort effort = zipenc::kEffortMost) {
    MemorySource src(in);
    zipenc::ByteVectorSink sink;
    zipenc::ZipWriter writer(sink);
    zipenc::PackFailure why;
    EXPECT_TRUE(zipenc::PackMembers(src, writer, threads, effort, why)) << why.kind;
    EXPECT_EQ(writer.Finish(), 0);
    return sink.bytes;
}

TEST(PackMembers, SameBytesForEveryThreadCount) {
    std::vector<Sample> samples = Samples();
    for (int i = 0; i < 40; i++) samples.push_back({"small", Words(100 + 997 * i, 100 + i)});
    std::vector<MemberInput> in = Inputs(samples);
    for (zipenc::Effort effort : {zipenc::kEffortMost, zipenc::kEffortMiddle, zipenc::kEffortLess}) {
        Bytes one = Archive(in, 1, effort);
        for (unsigned t : {2u, 3u, 8u, 64u}) EXPECT_TRUE(Archive(in, t, effort) == one) << t << " threads";
        codec::Status st = zipenc::CheckArchive(one.data(), one.size());
        EXPECT_TRUE(st.ok()) << st.text;
    }
}

TEST(ZipWriter, HeadersAsADosPacker) {
    Bytes text = Words(5000, 11), noise = RandomBytes(3000, 12);
    std::vector<Sample> samples = {{"text", text}, {"noise", noise}, {"empty", {}}};
    std::vector<MemberInput> in = Inputs(samples);
    in[0].name = std::string("\x8E" "RGER.TXT");  // code page 437 byte kept as is
    Bytes zip = Archive(in, 2);
    struct Want {
        uint16_t method, needed, flags;
        bool text;
    } want[] = {{8, 20, 2, true}, {0, 10, 0, false}, {0, 10, 0, false}};
    size_t cd = Get32(zip, zip.size() - 22 + 16);
    ASSERT_EQ(Get16(zip, zip.size() - 22 + 10), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Get32(zip, cd), 0x02014B50u);
        EXPECT_EQ(Get16(zip, cd + 4), 0x0014u);  // made by MS-DOS, 2.0
        EXPECT_EQ(Get16(zip, cd + 6), want[i].needed);
        EXPECT_EQ(Get16(zip, cd + 8), want[i].flags);
        EXPECT_EQ(Get16(zip, cd + 10), want[i].method);
        EXPECT_EQ(Get16(zip, cd + 12), in[i].dosTime);
        EXPECT_EQ(Get16(zip, cd + 14), in[i].dosDate);
        EXPECT_EQ(Get32(zip, cd + 16), zipenc::Crc32(in[i].data, in[i].size));
        EXPECT_EQ(Get32(zip, cd + 24), in[i].size);
        EXPECT_EQ(Get16(zip, cd + 30), 0u);  // no extra field
        EXPECT_EQ(Get16(zip, cd + 36), want[i].text ? 1u : 0u);
        EXPECT_EQ(Get32(zip, cd + 38), in[i].attr);
        size_t local = Get32(zip, cd + 42);
        EXPECT_EQ(Get32(zip, local), 0x04034B50u);
        EXPECT_EQ(Get16(zip, local + 6), want[i].flags);  // never a data descriptor
        EXPECT_EQ(Get16(zip, local + 28), 0u);
        std::string name(zip.begin() + static_cast<std::ptrdiff_t>(cd + 46),
                         zip.begin() + static_cast<std::ptrdiff_t>(cd + 46 + Get16(zip, cd + 28)));
        EXPECT_EQ(name, in[i].name);
        cd += 46 + name.size();
    }
}

// Every byte value at every place of a buffer that is tested a word at a
// time and then byte by byte at its tail, among bytes that are text and
// bytes above 127, which a word-wide test must not take for controls.
TEST(ZipWriter, LooksLikeTextJudgesEveryByte) {
    auto text = [](uint8_t c) { return c >= 32 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1A; };
    for (uint8_t fill : {uint8_t{'a'}, uint8_t{0xA0}, uint8_t{0xFF}, uint8_t{'\n'}})
        for (size_t at = 0; at < 19; at++)
            for (unsigned c = 0; c < 256; c++) {
                Bytes b(19, fill);
                b[at] = static_cast<uint8_t>(c);
                ASSERT_EQ(zipenc::LooksLikeText(b.data(), b.size()), text(static_cast<uint8_t>(c)))
                    << "byte " << c << " at " << at << " among " << unsigned{fill};
            }
    EXPECT_FALSE(zipenc::LooksLikeText(nullptr, 0));
}

TEST(CheckArchive, FindsDamage) {
    // A member inflated whole, and one too big for that, inflated in a stream.
    for (size_t size : {size_t{20000}, size_t{3} << 20}) {
        SCOPED_TRACE(size);
        Bytes text = Words(size, 13);
        Bytes zip = Archive(Inputs({{"text", text}}), 4, zipenc::kEffortLess);
        codec::Status st = zipenc::CheckArchive(zip.data(), zip.size());
        ASSERT_TRUE(st.ok()) << st.text;
        size_t end = zip.size() - 22 - 46 - 9;  // where the member's data ends
        struct Case {
            const char* name;
            size_t at;
            uint8_t flip;
        } cases[] = {{"data", 30 + 9 + 100, 0x10}, {"last data byte", end - 1, 0x01}, {"crc", 14, 0x01},
                     {"local size", 22, 0x01}, {"central offset", zip.size() - 6, 0x01}};
        for (const Case& c : cases) {
            Bytes bad = zip;
            bad[c.at] ^= c.flip;
            EXPECT_FALSE(zipenc::CheckArchive(bad.data(), bad.size()).ok()) << c.name;
        }
        EXPECT_FALSE(zipenc::CheckArchive(zip.data(), zip.size() - 1).ok());
    }
}

// Our archives judged by Info-ZIP and 7-Zip, and extracted byte for byte.
TEST(Interop, UnzipAndSevenZipAcceptOurArchives) {
    if (!support::HaveProgram("unzip")) GTEST_SKIP() << "unzip absent";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<Sample> samples = Samples();
    std::vector<MemberInput> in = Inputs(samples);
    std::string zip = dir.path() + "/T.ZIP";
    WriteFile(zip, Archive(in, 4));
    std::string out;
    EXPECT_EQ(Shell("unzip -t " + Quote(zip), &out), 0) << out;
    for (const char* sz : {"7zz", "7z"}) {
        if (!support::HaveProgram(sz)) continue;
        EXPECT_EQ(Shell(std::string(sz) + " t " + Quote(zip), &out), 0) << out;
    }
    ASSERT_EQ(Shell("cd " + Quote(dir.path()) + " && mkdir X && cd X && unzip -q ../T.ZIP", &out), 0) << out;
    for (size_t i = 0; i < in.size(); i++)
        EXPECT_TRUE(ReadFile(dir.path() + "/X/" + in[i].name) == samples[i].data) << samples[i].name;
}

}  // namespace
