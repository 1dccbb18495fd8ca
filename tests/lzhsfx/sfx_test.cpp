// The self-extracting program on the host: a DOS MZ executable that DOS
// loads into 64 KB, followed by an archive that other tools, and molt's
// proof, find and read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivers/lzhsfx/stub.h"
#include "codecs/lzh/lzh.h"
#include "../lzh/lzh_test_util.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using support::ReadFile;
using support::WriteFile;

const std::string kBin = LZH_BIN_DIR;

unsigned u16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

struct Scene {
    support::TempDir tmp;
    std::string root = tmp.path();
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    int lharc(const std::string& args) {
        return support::Run("cd '" + root + "' && TZ=UTC DOS_DRIVES='C=" + root + "' '" + kBin +
                            "/lharc' " + args + " >'" + root + "/.out' 2>&1");
    }
    std::string output() const {
        Bytes b = ReadFile(host(".out"));
        return std::string(b.begin(), b.end());
    }
};

Bytes archive_of(size_t count, size_t size) {
    Bytes arc;
    Bytes data = lzhtest::text_like(size, 1);
    for (size_t i = 0; i < count; i++) {
        lzh::Member m;
        m.name = "F" + std::to_string(i) + ".TXT";
        lzh::append_member(arc, m, data.data(), data.size());
    }
    arc.push_back(0);
    return arc;
}

TEST(SfxStub, IsASmallDosProgramThatFitsIn64K) {
    Bytes stub(lzhsfx_stub, lzhsfx_stub + lzhsfx_stub_size);
    ASSERT_GE(stub.size(), 32u);
    EXPECT_EQ(stub[0], 'M');
    EXPECT_EQ(stub[1], 'Z');
    // The load image is the whole stub: the archive starts right after it.
    size_t pages = u16(stub, 4), last = u16(stub, 2);
    EXPECT_EQ((pages - (last ? 1 : 0)) * 512 + last, stub.size());
    EXPECT_EQ(u16(stub, 6), 0u);  // no relocations
    size_t header = u16(stub, 8) * 16;
    EXPECT_EQ(header, 32u);
    size_t image = stub.size() - header;
    size_t extra = u16(stub, 10) * 16;
    EXPECT_EQ(u16(stub, 12) * 16, extra);  // asks for no more than it needs
    // PSP, code and data, stack: one 64 KB segment.
    EXPECT_LE(256 + image + extra, 65536u);
    EXPECT_EQ(u16(stub, 14), 0u);
    EXPECT_LE(u16(stub, 16), image + extra);
    EXPECT_LT(u16(stub, 20), image);
    EXPECT_LT(stub.size(), 4096u);  // tables are built at run time, not carried
    // No header of ours in the stub for a scanning extractor to take.
    EXPECT_EQ(lzh::find_archive(stub.data(), stub.size()), stub.size());
    std::printf("stub: %zu bytes, %zu bytes of memory\n", stub.size(), 256 + image + extra);
}

// What lharc s writes: the stub, the archive's members as they were, the end
// marker; what molt's proof (find_archive, list_members) and lhasa read back.
TEST(SfxStub, LharcWrapsTheArchiveWhereOtherToolsFindIt) {
    Scene s;
    Bytes arc = archive_of(3, 5000);
    arc.pop_back();  // no end marker: the stub needs one
    WriteFile(s.host("P.LZH"), arc);
    ASSERT_EQ(s.lharc("s P"), 0) << s.output();
    EXPECT_EQ(s.output(), "Made: P.EXE\n");
    Bytes exe = ReadFile(s.host("P.EXE"));
    Bytes want(lzhsfx_stub, lzhsfx_stub + lzhsfx_stub_size);
    want.insert(want.end(), arc.begin(), arc.end());
    want.push_back(0);
    EXPECT_TRUE(exe == want);

    size_t at = lzh::find_archive(exe.data(), exe.size());
    EXPECT_EQ(at, lzhsfx_stub_size);
    std::vector<lzh::Member> members;
    ASSERT_EQ(lzh::list_members(exe.data(), exe.size(), members, at), lzh::Status::Ok);
    ASSERT_EQ(members.size(), 3u);
    for (const lzh::Member& m : members) {
        Bytes out;
        EXPECT_EQ(lzh::decode_member(exe.data(), exe.size(), m, out), lzh::Status::Ok);
        EXPECT_TRUE(out == lzhtest::text_like(5000, 1));
    }
    if (!support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa absent";
    EXPECT_EQ(support::Run("cd '" + s.root + "' && lhasa t P.EXE >/dev/null"), 0);
    EXPECT_EQ(support::Run("cd '" + s.root + "' && lhasa l P.EXE | grep -c 'f[012].txt' | grep -qx 3"), 0);
}

// The program goes into the directory given, and into the current one when
// none is, wherever the archive is.
TEST(SfxStub, LharcWritesTheProgramWhereItIsTold) {
    const struct {
        const char* args;  // quoted for the shell
        const char* made;  // the line lharc shows
        const char* host;  // where the program is, below the drive's root
    } cases[] = {
        {"s 'O\\A'", "Made: A.EXE\n", "A.EXE"},
        {"s 'O\\A.LZH' O", "Made: O\\A.EXE\n", "O/A.EXE"},
        {"s 'O\\A' 'C:\\P\\'", "Made: C:\\P\\A.EXE\n", "P/A.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Scene s;
        support::Run("mkdir '" + s.host("O") + "' '" + s.host("P") + "'");
        WriteFile(s.host("O/A.LZH"), archive_of(1, 100));
        ASSERT_EQ(s.lharc(c.args), 0) << s.output();
        EXPECT_EQ(s.output(), c.made);
        EXPECT_EQ(ReadFile(s.host(c.host)).size(), lzhsfx_stub_size + ReadFile(s.host("O/A.LZH")).size());
    }
}

// Archives the stub could not unpack are not wrapped; the line says why, and
// names a member without a name by its place.
TEST(SfxStub, LharcRefusesWhatTheStubCannotUnpack) {
    // A directory entry of no name after a file: a level 0 header of 24 bytes.
    Bytes unnamed = archive_of(1, 10);
    unnamed.pop_back();
    size_t blankAt = unnamed.size();
    Bytes dir = {22, 0, '-', 'l', 'h', 'd', '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0x2A, 0x10, 0, 0, 0, 0};
    for (size_t i = 2; i < dir.size(); i++) dir[1] = uint8_t(dir[1] + dir[i]);
    unnamed.insert(unnamed.end(), dir.begin(), dir.end());
    unnamed.push_back(0);
    const std::string limit = std::to_string(LZHSFX_MAX_MEMBERS);
    struct Case {
        const char* why;
        std::string vector;  // from the legacy vectors; empty: made here
        Bytes archive;
        std::string output;  // the whole output; empty: only "no program made"
    };
    const Case cases[] = {
        {"level_2_headers", "lhasa_explzh_723_h2_lh5.lzh", {}, ""},
        {"method_lh1", "lhasa_lharc113_lh1.lzh", {}, ""},
        {"too_many_files", "", archive_of(LZHSFX_MAX_MEMBERS + 1, 0),
         "LHARC: " + std::to_string(LZHSFX_MAX_MEMBERS + 1) + " files; the self-extracting program takes at most " +
             limit + "; no program made\n"},
        {"empty_name", "", unnamed,
         "LHARC: member 2 at byte " + std::to_string(blankAt) +
             ": method -lhd- cannot be unpacked by the program; no program made\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes arc = c.archive;
        if (!c.vector.empty()) {
            arc = ReadFile(std::string(TESTDATA_DIR) + "/lzh/" + c.vector);
            if (arc.empty()) {
                std::printf("skipped %s: LZH test vectors absent\n", c.why);
                continue;
            }
        }
        Scene s;
        WriteFile(s.host("P.LZH"), arc);
        EXPECT_EQ(s.lharc("s P"), 2) << s.output();
        if (c.output.empty()) EXPECT_NE(s.output().find("no program made"), std::string::npos) << s.output();
        else EXPECT_EQ(s.output(), c.output);
        EXPECT_FALSE(support::Run("test -e '" + s.host("P.EXE") + "'") == 0);
    }
}

}  // namespace
