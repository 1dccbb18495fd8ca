// The LZH codec on its own: real archives from other tools, round trips of
// generated data, and streams broken on purpose.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"
#include "lzh_test_util.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string lower(std::string s) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

uint32_t crc32_of(const Bytes& b) {
    // Taken from zlib, so decoded bytes are judged by something other than the codec's own CRC-16.
    return uint32_t(crc32(0L, b.data(), uInt(b.size())));
}

TEST(LzhCrc, CheckValue) {
    const char* s = "123456789";
    // The nine digits are the customary check input for CRC routines, and 0xBB3D is the known
    // result for CRC-16/ARC.
    EXPECT_EQ(lzh::crc16(reinterpret_cast<const uint8_t*>(s), 9), 0xBB3D);
}

// --- Real archives -------------------------------------------------------

struct Expected {
    uint32_t size;
    uint32_t crc32;
};

// CHECKSUMS.txt: "lzh/NAME  [...]" then "  SIZE  crc32=HEX  md5=...  PATH".
std::map<std::string, std::map<std::string, Expected>> load_checksums() {
    // Keyed by archive name, then by the member's base name in lower case. Two members of one
    // archive with the same base name would share an entry, the later line winning.
    std::map<std::string, std::map<std::string, Expected>> all;
    std::ifstream in(std::string(TESTDATA_DIR) + "/expected/CHECKSUMS.txt");
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("lzh/", 0) == 0) {
            // For "lzh/ABC.LZH  [...]" the first blank is at 11, so 11 - 4 = 7 characters are
            // taken: "ABC.LZH".
            current = line.substr(4, line.find(' ') - 4);
            continue;
        }
        // A blank line or another unindented heading ends the section, so that files listed under
        // other formats are not credited to the last LZH archive.
        if (line.empty() || line[0] != ' ') {
            current.clear();
            continue;
        }
        if (current.empty()) continue;
        std::istringstream ls(line);
        std::string size, crc, md5, path;
        ls >> size >> crc >> md5 >> path;
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
        // path.
        std::string base = path.substr(path.find_last_of('/') + 1);
        // Six characters, "crc32=", stand before the hex digits.
        all[current][lower(base)] = {uint32_t(std::stoul(size)),
                                     uint32_t(std::stoul(crc.substr(6), nullptr, 16))};
    }
    return all;
}

std::vector<std::string> vector_names() {
    std::vector<std::string> names;
    std::string dir = std::string(TESTDATA_DIR) + "/lzh";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting keeps runs and their traces comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LzhVectors, EveryMemberDecodesToTheExpectedBytes) {
    auto names = vector_names();
    if (names.empty()) GTEST_SKIP() << "LZH test vectors absent";
    auto expected = load_checksums();
    int lh5_members = 0, lh0_members = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Bytes arc = support::ReadFile(std::string(TESTDATA_DIR) + "/lzh/" + name);
        std::vector<lzh::Member> members;
        ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), members), lzh::Status::Ok);
        ASSERT_FALSE(members.empty());
        for (const lzh::Member& m : members) {
            SCOPED_TRACE(m.name);
            // A directory entry carries no data to decode.
            if (m.method == "-lhd-") continue;
            Bytes out;
            lzh::Status st = lzh::decode_member(arc.data(), arc.size(), m, out);
            // Such members must still be listed correctly, but decoding has to report them as
            // unsupported rather than return bytes.
            if (m.method == "-lh1-") {
                EXPECT_EQ(st, lzh::Status::Unsupported);
                continue;
            }
            ASSERT_EQ(st, lzh::Status::Ok);
            // An archive missing from the checksum file gets an empty map here, so the lookup
            // fails at the next assertion instead of being passed over.
            auto it = expected[name].find(lower(m.name));
            ASSERT_NE(it, expected[name].end());
            EXPECT_EQ(out.size(), it->second.size);
            EXPECT_EQ(crc32_of(out), it->second.crc32);
            (m.method == "-lh5-" ? lh5_members : lh0_members)++;
        }
    }
    // Floors on the counts, so the test cannot pass merely because the vectors hold hardly any
    // members that were really decoded.
    EXPECT_GE(lh5_members, 10);
    EXPECT_GE(lh0_members, 5);
}

// Header fields against lhasa's own dumps of the same files.
TEST(LzhVectors, HeadersMatchLhasaDumps) {
    std::ifstream in(std::string(TESTDATA_DIR) + "/expected/lhasa_header_dumps.txt");
    if (!in) GTEST_SKIP() << "LZH header dumps absent";
    std::map<std::string, std::vector<std::map<std::string, std::string>>> dumps;
    std::string line, vec;
    std::map<std::string, std::string> cur;
    while (std::getline(in, line)) {
        if (line.rfind("=== ", 0) == 0) {
            size_t v = line.find("(vector lzh/");
            // The marker "(vector lzh/" is 12 characters long. With it at 10 and the closing
            // bracket at 27, the name starts at 22 and has 27 - 10 - 12 = 5 characters. A heading
            // without the marker clears the name, and the entries below it are dropped.
            vec = v == std::string::npos ? "" : line.substr(v + 12, line.find(')', v) - v - 12);
            cur.clear();
        } else if (line == "--") {
            // The "--" line closes an entry, so fields gathered after the last one are never
            // stored.
            if (!vec.empty()) dumps[vec].push_back(cur);
            cur.clear();
        } else if (size_t c = line.find(": "); c != std::string::npos) {
            // Split at the first ": " only; a value may contain another.
            cur[line.substr(0, c)] = line.substr(c + 2);
        }
    }
    int checked = 0;
    for (auto& [file, entries] : dumps) {
        SCOPED_TRACE(file);
        Bytes arc = support::ReadFile(std::string(TESTDATA_DIR) + "/lzh/" + file);
        // A dump whose archive cannot be read, or is empty, is skipped; the count at the end
        // guards against skipping too many.
        if (arc.empty()) continue;
        std::vector<lzh::Member> members;
        ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), members), lzh::Status::Ok);
        // Entries are paired by position below, so the counts must agree before any index is used.
        ASSERT_EQ(members.size(), entries.size());
        for (size_t i = 0; i < members.size(); i++) {
            auto& e = entries[i];
            const lzh::Member& m = members[i];
            EXPECT_EQ(lower(m.name), lower(e["filename"]));
            EXPECT_EQ(m.method, e["compress_method"]);
            // A field absent from the dump reads as an empty string, on which stoul throws, so the
            // test fails rather than comparing with zero.
            EXPECT_EQ(m.csize, std::stoul(e["compressed_length"]));
            EXPECT_EQ(m.usize, std::stoul(e["length"]));
            EXPECT_EQ(m.level, std::stoul(e["header_level"]));
            EXPECT_EQ(m.os, std::stoul(e["os_type"]));
            EXPECT_EQ(m.crc, std::stoul(e["crc"], nullptr, 16));
            if (e.count("path")) {
                std::string p = e["path"];
                // The dump writes paths with slashes and may end them with one, while the member's
                // directory uses backslashes and has none at the end: "a/b/" becomes "a\b".
                std::replace(p.begin(), p.end(), '/', '\\');
                if (!p.empty() && p.back() == '\\') p.pop_back();
                EXPECT_EQ(lower(m.dir), lower(p));
            }
            checked++;
        }
    }
    EXPECT_GE(checked, 10);
}

// --- Round trips -----------------------------------------------------------

struct Case {
    const char* name;
    // Built on demand, and the generators use fixed seeds, so each test that calls it works on the
    // same bytes.
    std::function<Bytes()> make;
    const char* method;  // what append_member must choose
};

// Shared by the round trip, effort, parse and lhasa tests, so a case added here runs in all of
// them. The method is "-lh0-", stored, where compression does not pay: the tiny inputs and the
// purely random one.
std::vector<Case> round_trip_cases() {
    return {
        {"empty", [] { return Bytes(); }, "-lh0-"},
        {"one_byte", [] { return Bytes{'A'}; }, "-lh0-"},
        {"three_bytes", [] { return Bytes{'a', 'a', 'a'}; }, "-lh0-"},
        {"zeros_70k", [] { return Bytes(70 * 1024, 0); }, "-lh5-"},
        {"random_100k", [] { return support::RandomBytes(100000, 1); }, "-lh0-"},
        {"text", [] { return lzhtest::text_like(200000, 7); }, "-lh5-"},
        {"runs_of_every_length",
         [] {
             // Run lengths go from 1 to 599, on both sides of 256, the longest match -lh5- can
             // express. Multiplying by 7 gives neighbouring runs different byte values, so they do
             // not merge.
             Bytes b;
             for (int len = 1; len < 600; len++) b.insert(b.end(), size_t(len), uint8_t(len * 7));
             return b;
         },
         "-lh5-"},
        {"all_byte_values",
         [] {
             Bytes b;
             // Each round holds all 256 values, reordered by the XOR with the round number, which
             // gives every byte value the same count of 40.
             for (int r = 0; r < 40; r++)
                 for (int i = 0; i < 256; i++) b.push_back(uint8_t(i ^ r));
             return b;
         },
         "-lh5-"},
        // Repeats exactly at the window's reach and one byte beyond it.
        {"window_edge",
         [] {
             // The -lh5- window is 8192 bytes, so the second copy of the first block can be coded
             // as matches, while the second copy of the other, 8193 bytes back, must be coded some
             // other way. An encoder off by one here writes a stream that decodes to wrong bytes.
             Bytes a = support::RandomBytes(8192, 2), b = support::RandomBytes(8193, 3), out;
             out.insert(out.end(), a.begin(), a.end());
             out.insert(out.end(), a.begin(), a.end());
             out.insert(out.end(), b.begin(), b.end());
             out.insert(out.end(), b.begin(), b.end());
             return out;
         },
         "-lh5-"},
        // Mostly random with a few copies: few matches, many literal codes.
        {"sparse_matches",
         [] {
             Bytes b = support::RandomBytes(60000, 4);
             // At i = 5000, bytes 1000 to 1299 are copied to 5000 to 5299, a distance of 4000 that
             // lies well inside the window. Eight such copies fit in the 60000 bytes.
             for (size_t i = 5000; i + 300 < b.size(); i += 7000)
                 std::copy(b.begin() + long(i) - 4000, b.begin() + long(i) - 3700, b.begin() + long(i));
             return b;
         },
         "-lh5-"},
        // One symbol only: the single-code form of every table.
        {"one_literal_then_matches", [] { return Bytes(5000, 'x'); }, "-lh5-"},
    };
}

// The parameter is an index into round_trip_cases(), not the case itself.
class RoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, DecodesToTheSameBytes) {
    Case c = round_trip_cases()[GetParam()];
    Bytes data = c.make();
    Bytes arc;
    lzh::Member m;
    m.name = "CASE.BIN";
    // Packed DOS date: years since 1980, month, day, here 1996-06-15.
    m.dos_date = uint16_t((16 << 9) | (6 << 5) | 15);
    // Seconds are stored halved, so 28 stands for 56 and the time is 12:34:56.
    m.dos_time = uint16_t((12 << 11) | (34 << 5) | 28);
    lzh::append_member(arc, m, data.data(), data.size());
    // A zero byte where the next header would start marks the end of the archive.
    arc.push_back(0);
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), members), lzh::Status::Ok);
    ASSERT_EQ(members.size(), 1u);
    const lzh::Member& r = members[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.name, "CASE.BIN");
    // The test set neither level, system nor attribute on the member; these are the values the
    // written header must carry without being told.
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(r.os, 'M');
    EXPECT_EQ(r.attr, 0x20);
    EXPECT_EQ(r.dos_date, m.dos_date);
    EXPECT_EQ(r.dos_time, m.dos_time);
    EXPECT_EQ(r.usize, data.size());
    // Storing is the fallback, so packed data may equal the original in size but never exceed it.
    EXPECT_LE(r.csize, data.size());
    Bytes out;
    ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), r, out), lzh::Status::Ok);
    EXPECT_TRUE(out == data);
}

// The range follows the size of the list, so new cases are picked up by themselves. Their names
// become test names and must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::Range(size_t(0), round_trip_cases().size()),
                         [](const auto& info) { return std::string(round_trip_cases()[info.param].name); });

TEST(LzhEncode, BeatsThePlainCodingOnText) {
    // A run of zeros costs a few bytes; text shrinks to well under half.
    Bytes zeros(70 * 1024, 0);
    // With at most 256 bytes per match, 71680 zeros take about 280 tokens. At one bit each that is
    // 35 bytes, so the limit of 64 leaves room for the tables but not for a wasteful code.
    EXPECT_LT(lzh::encode_lh5(zeros.data(), zeros.size()).size(), 64u);
    Bytes text = lzhtest::text_like(100000, 9);
    EXPECT_LT(lzh::encode_lh5(text.data(), text.size()).size(), text.size() / 2);
}

// Regions go to threads; the stream must not depend on how many, at any
// effort, and every effort's stream decodes to the data.
TEST(LzhEncode, SameStreamForAnyThreadCount) {
    Bytes data = lzhtest::text_like(700000, 21);
    Bytes noise = support::RandomBytes(150000, 8);
    // The noise sits in the middle of the text, so the 850000 bytes change from compressible to
    // incompressible and back, and the encoder meets both kinds in one stream.
    data.insert(data.begin() + 300000, noise.begin(), noise.end());
    for (lzh::Lh5Effort effort : {lzh::kLh5Most, lzh::kLh5Middle, lzh::kLh5Less}) {
        SCOPED_TRACE(effort.rounds);
        // The single-thread stream is the reference for the other two counts.
        Bytes one = lzh::encode_lh5(data.data(), data.size(), 1, effort);
        EXPECT_TRUE(lzh::encode_lh5(data.data(), data.size(), 3, effort) == one);
        EXPECT_TRUE(lzh::encode_lh5(data.data(), data.size(), 16, effort) == one);
        Bytes back(data.size());
        // 13 is the window size in bits: 2^13 = 8192 bytes.
        ASSERT_EQ(lh_decode(one.data(), one.size(), 13, back.data(), back.size()), LH_OK);
        EXPECT_TRUE(back == data);
    }
}

// The parse's wide loop and its plain one (for processors without AVX2)
// make the same stream for every case and both efforts that parse.
TEST(LzhEncode, WideAndPlainParsesAgree) {
    // The choice of parse is a global switch. The guard keeps the earlier setting and puts it back
    // when the test ends, so later tests are not left on the plain loop.
    struct Restore {
        bool was;
        ~Restore() { lzh::lh5_use_wide_parse(was); }
    } restore{lzh::lh5_use_wide_parse(true)};
    for (lzh::Lh5Effort effort : {lzh::kLh5Most, lzh::kLh5Middle}) {
        for (const Case& c : round_trip_cases()) {
            SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(effort.depth));
            Bytes data = c.make();
            // Set again for every case, because the previous one ended with the plain parse
            // selected.
            lzh::lh5_use_wide_parse(true);
            Bytes wide = lzh::encode_lh5(data.data(), data.size(), 2, effort);
            lzh::lh5_use_wide_parse(false);
            EXPECT_TRUE(lzh::encode_lh5(data.data(), data.size(), 2, effort) == wide);
        }
    }
}

// Each effort has a match finder of its own: every case, the window's edge
// among them, decodes to its bytes at each.
TEST(LzhEncode, EveryEffortDecodesEveryCase) {
    for (lzh::Lh5Effort effort : {lzh::kLh5Most, lzh::kLh5Middle, lzh::kLh5Less}) {
        for (const Case& c : round_trip_cases()) {
            SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(effort.depth));
            Bytes data = c.make();
            Bytes packed = lzh::encode_lh5(data.data(), data.size(), 1, effort);
            Bytes back(data.size());
            // The encoder has already run on the empty input by now; only the decoding is left
            // out, as there is no output to fill.
            if (data.empty()) continue;
            ASSERT_EQ(lh_decode(packed.data(), packed.size(), 13, back.data(), back.size()), LH_OK);
            EXPECT_TRUE(back == data);
        }
    }
}

// lhasa reads every case back byte for byte, packed at every effort (each
// has its own parse, and the full one its own vector paths).
TEST(LzhInterop, LhasaExtractsEveryCase) {
    if (!support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa absent";
    support::TempDir dir;
    Bytes arc;
    auto cases = round_trip_cases();
    const lzh::Lh5Effort efforts[] = {lzh::kLh5Most, lzh::kLh5Middle, lzh::kLh5Less};
    std::vector<Bytes> datas;
    for (size_t i = 0; i < cases.size(); i++) {
        // Kept for the comparison after extraction; the three efforts of a case share one entry.
        datas.push_back(cases[i].make());
        for (size_t e = 0; e < 3; e++) {
            lzh::Member m;
            // Case 10 at effort 2 becomes C10E2.BIN: unique in the archive and within 8.3.
            m.name = "C" + std::to_string(i) + "E" + std::to_string(e) + ".BIN";
            m.dos_date = uint16_t((20 << 9) | (1 << 5) | 2);
            const Bytes& d = datas.back();
            // This form takes a stream packed beforehand, which is how the effort is chosen from
            // outside.
            lzh::append_member(arc, m, d.data(), d.size(), lzh::encode_lh5(d.data(), d.size(), 2, efforts[e]));
        }
    }
    arc.push_back(0);
    support::WriteFile(dir.path() + "/T.LZH", arc);
    EXPECT_EQ(support::Run("cd " + dir.path() + " && lhasa t T.LZH >/dev/null"), 0);
    // Extracted into a folder of its own, so the results stay apart from T.LZH. If this step fails
    // there is nothing to compare, hence the assertion.
    ASSERT_EQ(support::Run("cd " + dir.path() + " && mkdir x && cd x && lhasa xq ../T.LZH"), 0);
    for (size_t i = 0; i < cases.size(); i++) {
        for (size_t e = 0; e < 3; e++) {
            SCOPED_TRACE(std::string(cases[i].name) + " at effort " + std::to_string(e));
            // lhasa shows upper-case DOS names in lower case.
            Bytes got = support::ReadFile(dir.path() + "/x/c" + std::to_string(i) + "e" + std::to_string(e) + ".bin");
            EXPECT_TRUE(got == datas[i]);
        }
    }
}

// --- Broken input ------------------------------------------------------------

Bytes small_archive() {
    // Long and regular enough to be packed as -lh5-, which the damage test relies on and asserts.
    Bytes data = lzhtest::text_like(3000, 5), arc;
    lzh::Member m;
    m.name = "A.TXT";
    lzh::append_member(arc, m, data.data(), data.size());
    arc.push_back(0);
    return arc;
}

TEST(LzhBroken, HeaderChecksumAndCutsAreCaught) {
    Bytes arc = small_archive();
    std::vector<lzh::Member> members;
    Bytes bad = arc;
    // In a level 1 header this is the top byte of the packed size. The checksum has to be tested
    // before that size is used, or the damage would be reported as a truncated archive.
    bad[10] ^= 1;  // inside the checksummed header
    EXPECT_EQ(lzh::list_members(bad.data(), bad.size(), members), lzh::Status::Corrupt);
    // The first two cuts fall inside the header, the last inside the member's data. All have to be
    // told apart from corruption.
    for (size_t cut : {size_t(5), size_t(25), arc.size() - 40})
        EXPECT_EQ(lzh::list_members(arc.data(), cut, members), lzh::Status::Truncated) << cut;
}

TEST(LzhBroken, DataDamageIsNeverOk) {
    Bytes arc = small_archive();
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), members), lzh::Status::Ok);
    // The member comes from the intact archive and is used for every damaged copy, so only the
    // data differs and the expected size and CRC stay right.
    const lzh::Member m = members[0];
    ASSERT_EQ(m.method, "-lh5-");
    // A flipped bit in the data is caught by the stream or the CRC, unless
    // it changes nothing: padding, or a copy from another place that holds
    // the same bytes. Never wrong bytes with Ok.
    Bytes original;
    ASSERT_EQ(lzh::decode_member(arc.data(), arc.size(), m, original), lzh::Status::Ok);
    int crc_errors = 0, caught = 0, trials = 0;
    // Starts past the 16-bit token count that opens the first block; a step of 7 samples the
    // stream instead of trying every byte.
    for (size_t i = m.data_offset + 2; i < m.data_offset + m.csize; i += 7) {
        Bytes bad = arc;
        bad[i] ^= 0x10;
        Bytes out;
        lzh::Status st = lzh::decode_member(bad.data(), bad.size(), m, out);
        trials++;
        // A success is accepted only together with the original bytes.
        if (st == lzh::Status::Ok) EXPECT_TRUE(out == original) << i;
        else caught++;
        if (st == lzh::Status::CrcError) crc_errors++;
    }
    // Harmless flips are allowed for, but they must stay under a quarter of the trials.
    EXPECT_GT(caught, trials * 3 / 4);
    // At least one flip has to leave a stream that decodes to the end, which shows that the CRC
    // comparison itself is at work.
    EXPECT_GT(crc_errors, 0);
    // A stream that stops early is corrupt, not padded out.
    Bytes out(m.usize);
    // Calls the decoder directly, without the member's CRC check, so the stream logic alone must
    // notice that input runs out before the output is full.
    EXPECT_EQ(lh_decode(arc.data() + m.data_offset, m.csize / 2, 13, out.data(), out.size()), LH_CORRUPT);
}

TEST(LzhBroken, HandMadeTables) {
    Bytes out(16);
    {
        // Three code-length codes of one bit: over-subscribed.
        lzhtest::BitPacker b;
        // A block opens with its token count in 16 bits, then the number of code-length codes in
        // 5.
        b.put(1, 16);
        b.put(3, 5);
        // Three one-bit codes need 3 * 1/2 = 1.5 of the code space, and only 1 exists. The last
        // two bits are the skip count that follows the third length.
        b.put(1, 3), b.put(1, 3), b.put(1, 3), b.put(0, 2);
        EXPECT_EQ(lh_decode(b.bytes().data(), b.bytes().size(), 13, out.data(), out.size()), LH_CORRUPT);
    }
    {
        // Single-symbol tables: 16 times the literal 'q', no bits per token.
        lzhtest::BitPacker b;
        // The token count matches the 16 bytes of output, so one block fills it exactly.
        b.put(16, 16);
        // A count of zero means that one symbol follows in the same width, and that symbol then
        // costs no bits in the stream.
        b.put(0, 5), b.put(0, 5);      // T: single symbol 0
        b.put(0, 9), b.put('q', 9);    // C: single symbol 'q'
        b.put(0, 4), b.put(0, 4);      // P: single symbol 0
        ASSERT_EQ(lh_decode(b.bytes().data(), b.bytes().size(), 13, out.data(), out.size()), LH_OK);
        EXPECT_EQ(out, Bytes(16, 'q'));
    }
    {
        // A single-symbol position table naming a slot beyond the window.
        lzhtest::BitPacker b;
        b.put(1, 16);
        b.put(0, 5), b.put(0, 5);
        // Symbols above 255 are matches: 300 stands for a length of 300 - 256 + 3 = 47, which
        // makes the decoder turn to the position table.
        b.put(0, 9), b.put(300, 9);
        // Slot 15 would start at 2^14 = 16384, while a 13-bit window ends at 8192 and its highest
        // slot is 13.
        b.put(0, 4), b.put(15, 4);
        EXPECT_EQ(lh_decode(b.bytes().data(), b.bytes().size(), 13, out.data(), out.size()), LH_CORRUPT);
    }
}

}  // namespace
