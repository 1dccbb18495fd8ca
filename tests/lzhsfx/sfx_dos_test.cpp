// Self-extracting programs run in DOS (DOSBox), as a user runs them: every
// case of a session gets its own folder on drive C, one DOSBox start runs them
// all, and the files, screen text and errorlevel each one left are compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archivers/lzhsfx/stub.h"
#include "codecs/lzh/lzh.h"
#include "../lzh/lzh_test_util.h"
#include "dosbox.h"
#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::vector<std::pair<std::string, Bytes>>;
using support::ReadFile;
using support::WriteFile;

const std::string kBin = LZH_BIN_DIR;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An archive as lharc lays it out, made here so that it may hold what lharc
// would refuse to wrap.
Bytes archive_of(const Files& files, uint16_t date = 0x2A43, uint16_t time = 0x2083,
                 uint8_t attr = 0x20) {
    Bytes arc;
    for (auto& [name, data] : files) {
        lzh::Member m;
        m.name = name;
        m.dos_date = date;
        m.dos_time = time;
        m.attr = attr;
        lzh::append_member(arc, m, data.data(), data.size());
    }
    arc.push_back(0);
    return arc;
}

Bytes with_stub(const Bytes& stub, const Bytes& archive) {
    Bytes exe = stub;
    exe.insert(exe.end(), archive.begin(), archive.end());
    return exe;
}

Bytes shipped_stub() { return Bytes(lzhsfx_stub, lzhsfx_stub + lzhsfx_stub_size); }

// The test build of the stub, its n-th rename into place made to fail.
Bytes seams_stub(uint8_t fail_at = 0) {
    Bytes stub = ReadFile(SEAMS_STUB);
    const std::string mark = "FAILAT=";
    auto at = std::search(stub.begin(), stub.end(), mark.begin(), mark.end());
    EXPECT_NE(at, stub.end());
    if (at != stub.end()) at[long(mark.size())] = fail_at;
    return stub;
}

struct Session {
    support::TempDir tmp;
    std::string root = tmp.path();
    std::vector<std::string> lines;

    std::string host(const std::string& rel) const { return root + "/" + rel; }
    void mkdir(const std::string& rel) const { support::Run("mkdir -p '" + host(rel) + "'"); }

    // Case `tag`: its program \<tag>.EXE is run in the folder \<tag>, which
    // holds `present` beforehand.
    void add(const std::string& tag, const Bytes& exe, const Files& present = {},
             const std::string& input = "NUL", const std::string& before = "") {
        mkdir(tag);
        WriteFile(host(tag + ".EXE"), exe);
        for (auto& [name, data] : present) WriteFile(host(tag + "/" + name), data);
        if (!before.empty()) lines.push_back(before);
        auto more = sfxtest::RunAndKeepLevel(tag, "\\" + tag, "..\\" + tag + ".EXE", input);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    bool run() { return sfxtest::RunInDosBox(root, lines); }

    int level(const std::string& tag) const { return sfxtest::Level(root, tag); }
    // What the program wrote to standard output, and what the console showed.
    std::string screen(const std::string& tag) const { return sfxtest::Text(host(tag + ".OUT")); }
    std::string console(const std::string& tag) const { return sfxtest::Console(root, tag); }
    // Every file in the case's folder, by name.
    std::map<std::string, Bytes> folder(const std::string& tag) const {
        std::map<std::string, Bytes> out;
        std::string list = host(tag + ".LST");
        support::Run("ls -A '" + host(tag) + "' > '" + list + "'");
        std::string names = sfxtest::Text(list), name;
        for (char c : names) {
            if (c != '\n') { name += c; continue; }
            out[name] = ReadFile(host(tag + "/" + name));
            name.clear();
        }
        return out;
    }
};

std::map<std::string, Bytes> as_map(const Files& files) {
    return std::map<std::string, Bytes>(files.begin(), files.end());
}

std::string extracted_lines(const Files& files) {
    std::string s;
    for (auto& f : files) s += "Extracted: " + f.first + "\r\n";
    return s;
}

// lharc a, then lharc s, on the host; the program it made.
Bytes made_by_lharc(const std::string& root, const Files& files) {
    std::string work = root + "/MAKE";
    support::Run("rm -rf '" + work + "' && mkdir -p '" + work + "/W'");
    for (auto& [name, data] : files) WriteFile(work + "/W/" + name, data);
    std::string env = "cd '" + work + "' && DOS_DRIVES='C=" + work + "' '" + kBin + "/lharc' ";
    EXPECT_EQ(support::Run(env + "a P 'W\\*.*' >/dev/null"), 0);
    EXPECT_EQ(support::Run(env + "s P >/dev/null"), 0);
    Bytes exe = ReadFile(work + "/P.EXE");
    support::Run("rm -rf '" + work + "'");
    return exe;
}

// Literals from a skewed alphabet and copies from distances of every length
// class, the rarest far rarer than the commonest, so that codes run past
// the stub's first-level tables (12 bits for literals and lengths, 8 for
// distances); and noise met again exactly 8192 bytes on, a match from the
// window's far end.
Bytes skewed(size_t n) {
    std::mt19937 r(5);
    Bytes b;
    while (b.size() < n) {
        if (b.size() % 9000 < 64 && b.size() >= 8192 + 64) {
            size_t from = b.size() - 8192;
            for (int i = 0; i < 64; i++) b.push_back(b[from + i]);
        } else if (b.size() % 9000 < 64) {
            while (b.size() % 9000 < 64) b.push_back(uint8_t(r()));
        } else if (r() % 3 == 0 && b.size() > 8192) {
            unsigned c = 1;
            while (c < 13 && r() % 2) c++;
            size_t d = c == 1 ? 2 : 1 + (size_t(1) << (c - 1)) + r() % (size_t(1) << (c - 1));
            size_t len = 3 + r() % 6;
            for (size_t i = 0; i < len; i++) b.push_back(b[b.size() - d]);
        } else {
            unsigned i = 0;
            while (i < 60 && r() % 5 < 3) i++;
            b.push_back(uint8_t('A' + i));
        }
    }
    b.resize(n);
    return b;
}

Files many_kinds() {
    Files f = {
        {"SKEWED.BIN", skewed(60000)},
        {"EMPTY.DAT", {}},
        {"ONE.TXT", {'!'}},
        {"NOISE.BIN", support::RandomBytes(20000, 11)},
        {"BIG.TXT", lzhtest::text_like(150000, 3)},
        {"ZEROS.BIN", Bytes(70 * 1024, 0)},
    };
    for (int i = 0; i < 40; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%02d.TXT", i);
        f.push_back({name, lzhtest::text_like(size_t(i * 37 + 1), unsigned(i))});
    }
    return f;
}

class SfxInDos : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sfxtest::have_dosbox()) GTEST_SKIP() << "dosbox absent: the DOS program is not run";
    }
};

// The program lharc makes, on good archives and on damaged and unsafe ones
// that must leave the folder as it was.
TEST_F(SfxInDos, RestoresAGoodArchiveAndRefusesBadOnesWritingNothing) {
    Session s;
    Files good = many_kinds();
    // lharc's own order: the order of its directory search.
    Bytes goodExe = made_by_lharc(s.root, good);
    ASSERT_FALSE(goodExe.empty());
    std::vector<lzh::Member> order;
    ASSERT_EQ(lzh::list_members(goodExe.data(), goodExe.size(), order, lzhsfx_stub_size),
              lzh::Status::Ok);
    std::string goodScreen;
    for (auto& m : order) goodScreen += "Extracted: " + m.name + "\r\n";
    s.add("GOOD", goodExe);

    Bytes stub = shipped_stub();
    Bytes text = lzhtest::text_like(6000, 8);
    Bytes crc = archive_of({{"FIRST.TXT", text}, {"SECOND.BIN", support::RandomBytes(3000, 5)}});
    std::vector<lzh::Member> m;
    ASSERT_EQ(lzh::list_members(crc.data(), crc.size(), m), lzh::Status::Ok);
    ASSERT_EQ(m[1].method, "-lh0-");
    Bytes lh5 = crc;
    ASSERT_EQ(m[0].method, "-lh5-");
    lh5[m[0].data_offset + m[0].csize / 2] ^= 0x10;
    crc[m[1].data_offset + 100] ^= 0x55;  // stored: only the CRC can tell
    Bytes cut = archive_of({{"A.TXT", text}, {"B.TXT", text}});
    cut.resize(cut.size() - 20);

    // Headers are all read before any data: a name in the way is found even
    // behind a member that would fail its CRC.
    Bytes crcThenInWay = crc;
    crcThenInWay.pop_back();
    Bytes inWay = archive_of({{"MINE.TXT", B("new")}});
    crcThenInWay.insert(crcThenInWay.end(), inWay.begin(), inWay.end());

    // Refusals go to the console, and nothing to standard output.
    struct Bad {
        const char* tag;
        Bytes archive;
        int level;
        std::string console;
        Files present;
    };
    const Bad bads[] = {
        {"CRC", crc, 1, "SECOND.BIN: CRC error; nothing extracted\n", {}},
        {"LH5", lh5, 1, "FIRST.TXT: CRC error; nothing extracted\n", {}},
        {"CUT", cut, 2, "The archive is damaged; nothing extracted\n", {}},
        {"NONE", {0}, 0, "", {}},
        {"SUBDIR", archive_of({{"OK.TXT", text}, {"SUB\\A.TXT", text}}), 2,
         "SUB\\A.TXT: bad file name; nothing extracted\n", {}},
        {"DOTDOT", archive_of({{"..\\EVIL.TXT", text}}), 2,
         "..\\EVIL.TXT: bad file name; nothing extracted\n", {}},
        {"LONG", archive_of({{"LONGFILENAME.TXT", text}}), 2, "bad file name; nothing extracted\n", {}},
        {"TWICE", archive_of({{"A.TXT", text}, {"a.txt", text}}), 2,
         "A.TXT: stored twice; nothing extracted\n", {}},
        {"DEVICE", archive_of({{"OK.TXT", text}, {"NUL.TXT", text}}), 2,
         "NUL.TXT: bad file name; nothing extracted\n", {}},
        {"CONDEV", archive_of({{"CON", text}}), 2, "CON: bad file name; nothing extracted\n", {}},
        {"FIRSTWAY", crcThenInWay, 2, "MINE.TXT: exists; no one to ask; nothing extracted\n",
         {{"MINE.TXT", B("mine")}}},
    };
    for (const Bad& b : bads) s.add(b.tag, with_stub(stub, b.archive), b.present);

    // A file in the way, and no console to ask: not even input from a file
    // counts as an answer.
    Files two = {{"A.TXT", text}, {"B.TXT", B("b")}};
    Files mine = {{"A.TXT", B("mine")}};
    s.add("INWAY", with_stub(stub, archive_of(two)), mine);
    WriteFile(s.host("YES.TXT"), B("Y\r\n"));
    s.add("INWAYY", with_stub(stub, archive_of(two)), mine, "\\YES.TXT");
    // At the console the program asks, there even when its output goes to a
    // file; Y, typed ahead, replaces the file. ESC stops the whole run.
    WriteFile(s.host("TYPEY.COM"), sfxtest::TypeKey(0x15, 'Y'));
    s.add("ASK", with_stub(stub, archive_of(two)), mine, "", "\\TYPEY.COM");
    WriteFile(s.host("TYPEESC.COM"), sfxtest::TypeKey(0x01, '\x1b'));
    Files three = {{"A.TXT", text}, {"B.TXT", B("b")}, {"C.TXT", B("c")}};
    Files mineAB = {{"A.TXT", B("mine")}, {"B.TXT", B("mine too")}};
    s.add("ESC", with_stub(stub, archive_of(three)), mineAB, "", "\\TYPEESC.COM");
    // An extended key is no answer, though its second byte may look like
    // one: Alt-2 sends 0 and 'y'.
    WriteFile(s.host("TYPEALT.COM"), sfxtest::TypeKeys({{0x79, 0}, {0x31, 'n'}}));
    s.add("ALTKEY", with_stub(stub, archive_of(two)), mine, "", "\\TYPEALT.COM");

    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));

    EXPECT_EQ(s.level("GOOD"), 0);
    EXPECT_EQ(s.screen("GOOD"), goodScreen);
    EXPECT_TRUE(s.folder("GOOD") == as_map(good));
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.tag);
        EXPECT_EQ(s.level(b.tag), b.level);
        EXPECT_EQ(s.console(b.tag), b.console);
        EXPECT_EQ(s.screen(b.tag), "");
        EXPECT_TRUE(s.folder(b.tag) == as_map(b.present));
    }
    EXPECT_EQ(s.level("ASK"), 0);
    EXPECT_EQ(s.console("ASK"), "Overwrite A.TXT (Y/N)? Y\n");
    EXPECT_EQ(s.screen("ASK"), extracted_lines(two));
    EXPECT_TRUE(s.folder("ASK") == as_map(two));
    EXPECT_EQ(s.level("ALTKEY"), 0);
    EXPECT_EQ(s.console("ALTKEY"), "Overwrite A.TXT (Y/N)? N\n");
    EXPECT_EQ(s.screen("ALTKEY"), "Kept: A.TXT\r\nExtracted: B.TXT\r\n");
    EXPECT_TRUE(s.folder("ALTKEY") == as_map({{"A.TXT", B("mine")}, {"B.TXT", B("b")}}));
    EXPECT_EQ(s.level("ESC"), 2);
    EXPECT_EQ(s.console("ESC"), "Overwrite A.TXT (Y/N)?\nStopped at ESC; nothing extracted\n");
    EXPECT_EQ(s.screen("ESC"), "");
    EXPECT_TRUE(s.folder("ESC") == as_map(mineAB));
    for (const char* tag : {"INWAY", "INWAYY"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(s.level(tag), 2);
        EXPECT_EQ(s.console(tag), "A.TXT: exists; no one to ask; nothing extracted\n");
        EXPECT_EQ(s.screen(tag), "");
        EXPECT_TRUE(s.folder(tag) == as_map(mine));
    }
}

// As many files as lharc lets the program carry, and not one more (lharc and
// the program must agree on the number). DOSBox makes files slowly in a
// folder of thousands, so the user keeps all but the last few, answering N
// through the test seams: every entry of the full table is still walked.
TEST_F(SfxInDos, TakesAsManyFilesAsLharcWrapsAndNoMore) {
    Session s;
    const int kMade = 10;
    Files many, mine, after;
    for (int i = 0; i < LZHSFX_MAX_MEMBERS; i++) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        many.push_back({name, B("file " + std::to_string(i) + "\r\n")});
        if (i < LZHSFX_MAX_MEMBERS - kMade) mine.push_back({name, B("mine")});
    }
    after = mine;
    after.insert(after.end(), many.end() - kMade, many.end());
    WriteFile(s.host("NO.TXT"), Bytes(LZHSFX_MAX_MEMBERS, 'N'));
    s.add("MANY", with_stub(seams_stub(), archive_of(many)), mine, "\\NO.TXT");
    Files tooMany = many;
    tooMany.push_back({"LAST.TXT", B("one too many")});
    s.add("TOOMANY", with_stub(shipped_stub(), archive_of(tooMany)));
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));

    EXPECT_EQ(s.level("MANY"), 0);
    std::string screen;
    for (size_t i = 0; i < many.size(); i++)
        screen += i < mine.size() ? "" : "stamp 2083 2A43 \r\n";
    for (size_t i = 0; i < many.size(); i++)
        screen += (i < mine.size() ? "Kept: " : "Extracted: ") + many[i].first + "\r\n";
    EXPECT_EQ(s.screen("MANY"), screen);
    EXPECT_TRUE(s.folder("MANY") == as_map(after));
    EXPECT_EQ(s.level("TOOMANY"), 2);
    EXPECT_EQ(s.console("TOOMANY"),
              "Over " + std::to_string(LZHSFX_MAX_MEMBERS) + " files; nothing extracted\n");
    EXPECT_TRUE(s.folder("TOOMANY").empty());
}

// Through the test seams: answers from a file, the stamp and attribute calls
// shown, a late rename made to fail.
TEST_F(SfxInDos, ReplacesOnlyWhenToldAndPutsEverythingBackOnALateFailure) {
    Session s;
    Bytes newA = lzhtest::text_like(9000, 2);
    Files two = {{"A.TXT", newA}, {"B.TXT", B("bee")}};
    Files mine = {{"A.TXT", B("mine")}};
    Bytes plain = archive_of(two);
    // 1999-12-31 23:58:20, read-only.
    Bytes ro = archive_of(two, uint16_t((19 << 9) | (12 << 5) | 31), uint16_t((23 << 11) | (58 << 5) | 10),
                          0x21);
    WriteFile(s.host("Y.TXT"), B("Y"));
    WriteFile(s.host("N.TXT"), B("xN"));
    s.add("YES", with_stub(seams_stub(), ro), mine, "\\Y.TXT");
    s.add("NO", with_stub(seams_stub(), plain), mine, "\\N.TXT");
    s.add("LATE", with_stub(seams_stub(2), plain), mine, "\\Y.TXT");
    s.add("FIRST", with_stub(seams_stub(1), plain), mine, "\\Y.TXT");
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));

    const std::string stamp = "stamp 2083 2A43 \r\n";
    EXPECT_EQ(s.level("YES"), 0);
    EXPECT_EQ(s.console("YES"), "Overwrite A.TXT (Y/N)? Y\n");
    EXPECT_EQ(s.screen("YES"), "stamp BF4A 279F attr 0021 \r\nstamp BF4A 279F attr 0021 \r\n" +
                                   extracted_lines(two));
    EXPECT_TRUE(s.folder("YES") == as_map(two));

    // The file kept is not decoded at all: one stamp, B's.
    EXPECT_EQ(s.level("NO"), 0);
    EXPECT_EQ(s.console("NO"), "Overwrite A.TXT (Y/N)? N\n");
    EXPECT_EQ(s.screen("NO"), stamp + "Kept: A.TXT\r\nExtracted: B.TXT\r\n");
    EXPECT_TRUE(s.folder("NO") == as_map({{"A.TXT", B("mine")}, {"B.TXT", B("bee")}}));

    for (const char* tag : {"LATE", "FIRST"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(s.level(tag), 2);
        std::string failed = tag == std::string("LATE") ? "B.TXT" : "A.TXT";
        EXPECT_EQ(s.console(tag), "Overwrite A.TXT (Y/N)? Y\n" + failed + ": cannot be written; nothing extracted\n");
        EXPECT_EQ(s.screen(tag), stamp + stamp);
        EXPECT_TRUE(s.folder(tag) == as_map(mine));
    }
}

// Every mark DOS lets a program set comes back: read-only, hidden, system and
// archive, one call each, as stored; a member with the archive mark alone is
// left as DOS made it. DOSBox keeps no marks, so the calls are what is seen.
TEST_F(SfxInDos, SetsEveryMarkAMemberCarries) {
    Session s;
    const struct {
        const char* tag;
        uint8_t attr;
        const char* call;
    } cases[] = {
        {"ARCHIVE", 0x20, ""},         {"NONE", 0x00, "attr 0000 "}, {"READONLY", 0x21, "attr 0021 "},
        {"HIDDEN", 0x22, "attr 0022 "}, {"SYSTEM", 0x24, "attr 0024 "}, {"ALL", 0x27, "attr 0027 "},
        {"NOTDIR", 0x3E, "attr 0026 "},  // directory and label bits are no file's
    };
    for (const auto& c : cases) s.add(c.tag, with_stub(seams_stub(), archive_of({{"A.TXT", B("a")}}, 0x2A43, 0x2083, c.attr)));
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(s.level(c.tag), 0);
        EXPECT_EQ(s.screen(c.tag), "stamp 2083 2A43 " + std::string(c.call) + "\r\nExtracted: A.TXT\r\n");
        EXPECT_TRUE(s.folder(c.tag) == as_map({{"A.TXT", B("a")}}));
    }
}

// An empty 360 KB FAT12 floppy image: `rootEntries` (a multiple of 16) in its
// root directory, 1 KB clusters, the first `freeClusters` free and the rest
// marked bad, so that a test can fill the disk or its root directory.
struct Floppy {
    static constexpr size_t kSectors = 720, kFatSectors = 2, kRoot = (1 + 2 * kFatSectors) * 512;
    unsigned rootEntries;
    Bytes image;

    Floppy(unsigned entries, unsigned freeClusters) : rootEntries(entries), image(kSectors * 512) {
        const uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' ',
                               0x00, 0x02,  // bytes a sector
                               2,           // sectors a cluster
                               1, 0,        // reserved sectors
                               2,           // FATs
                               uint8_t(entries), uint8_t(entries >> 8), uint8_t(kSectors),
                               uint8_t(kSectors >> 8), 0xFD, kFatSectors, 0, 9, 0, 2, 0};
        std::copy(std::begin(bpb), std::end(bpb), image.begin());
        image[510] = 0x55;
        image[511] = 0xAA;
        size_t dataStart = kRoot / 512 + entries * 32 / 512;
        size_t clusters = (kSectors - dataStart) / 2;
        std::vector<unsigned> fat(clusters + 2, 0);
        fat[0] = 0xFFD;
        fat[1] = 0xFFF;
        for (size_t c = 2 + freeClusters; c < fat.size(); c++) fat[c] = 0xFF7;
        for (size_t copy = 0; copy < 2; copy++) {
            uint8_t* f = image.data() + (1 + copy * kFatSectors) * 512;
            for (size_t c = 0; c + 1 < fat.size(); c += 2) {
                unsigned pair = fat[c] | fat[c + 1] << 12;
                f[c * 3 / 2] = uint8_t(pair);
                f[c * 3 / 2 + 1] = uint8_t(pair >> 8);
                f[c * 3 / 2 + 2] = uint8_t(pair >> 16);
            }
        }
    }
    // The names in the root directory of `img`, this floppy as DOS left it.
    std::vector<std::string> Names(const Bytes& img) const {
        std::vector<std::string> names;
        for (size_t e = 0; e < rootEntries && kRoot + e * 32 < img.size(); e++) {
            const uint8_t* d = img.data() + kRoot + e * 32;
            if (d[0] == 0) break;
            if (d[0] != 0xE5) names.push_back(std::string(d, d + 11));
        }
        return names;
    }
};

// On a full disk or a full root directory the program says which, names the
// member, and leaves the disk as it was.
TEST_F(SfxInDos, SaysWhenTheDiskOrItsDirectoryIsFull) {
    Session s;
    struct Case {
        const char* tag;
        char drive;
        Floppy floppy;
        Files files;
        std::string console;
    };
    Files small;
    for (int i = 0; i < 20; i++) small.push_back({"F" + std::to_string(i) + ".TXT", B("small")});
    const Case cases[] = {
        {"DISK", 'A', Floppy(112, 8), {{"FIRST.TXT", B("fits")}, {"BIG.BIN", support::RandomBytes(30000, 3)}},
         "BIG.BIN: disk full; nothing extracted\n"},
        {"DIR", 'B', Floppy(16, 300), small, "F16.TXT: directory full; nothing extracted\n"},
    };
    for (const Case& c : cases) {
        WriteFile(s.host(std::string(c.tag) + ".IMG"), c.floppy.image);
        WriteFile(s.host(std::string(c.tag) + ".EXE"), with_stub(shipped_stub(), archive_of(c.files)));
        std::string drive(1, c.drive);
        s.lines.push_back("IMGMOUNT " + drive + " " + c.tag + ".IMG -t floppy >NUL");
        s.lines.push_back(drive + ":");
        auto run = sfxtest::RunAndKeepLevel(c.tag, "\\", std::string("C:\\") + c.tag + ".EXE");
        s.lines.insert(s.lines.end(), run.begin(), run.end());
        s.lines.push_back("C:");
    }
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(s.level(c.tag), 2);
        EXPECT_EQ(s.console(c.tag), c.console);
        EXPECT_EQ(s.screen(c.tag), "");
        EXPECT_TRUE(c.floppy.Names(ReadFile(s.host(std::string(c.tag) + ".IMG"))).empty());
    }
}

// Damaged bytes anywhere in the tables or data of an -lh5- member: the
// stub ends every run with a CRC error or a refusal and an empty folder, or
// restores the very bytes (a flip in padding); it never hangs or writes junk.
TEST_F(SfxInDos, MutatedArchivesNeverLeaveAFileBehind) {
    Session s;
    Files files = {{"TEXT.TXT", lzhtest::text_like(30000, 4)}, {"TAIL.BIN", support::RandomBytes(300, 2)}};
    Bytes arc = archive_of(files);
    std::vector<lzh::Member> m;
    ASSERT_EQ(lzh::list_members(arc.data(), arc.size(), m), lzh::Status::Ok);
    ASSERT_EQ(m[0].method, "-lh5-");
    std::mt19937 r(7);
    const int kCases = 40;
    for (int i = 0; i < kCases; i++) {
        Bytes bad = arc;
        // Most flips land in the first block's tables, where a decoder is weakest.
        size_t span = i % 2 ? m[0].csize : std::min<size_t>(m[0].csize, 64);
        size_t at = m[0].data_offset + r() % span;
        bad[at] ^= uint8_t(1 << (r() % 8));
        s.add("M" + std::to_string(i), with_stub(shipped_stub(), bad));
    }
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));
    for (int i = 0; i < kCases; i++) {
        std::string tag = "M" + std::to_string(i);
        SCOPED_TRACE(tag);
        int level = s.level(tag);
        if (level == 0) {
            EXPECT_TRUE(s.folder(tag) == as_map(files));
        } else {
            EXPECT_TRUE(level == 1 || level == 2) << level;
            EXPECT_TRUE(s.folder(tag).empty());
        }
    }
}

// Archives made by DOS LHA itself, wrapped by lharc, restore as lhasa
// restores them.
TEST_F(SfxInDos, RestoresArchivesMadeByOtherTools) {
    if (!support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa absent";
    const char* vectors[] = {"lhasa_lha255e_lh5.lzh", "lhasa_lha213_lh0.lzh", "lhasa_lh2_222_readonly.lzh"};
    Session s;
    std::vector<std::string> tags;
    for (const char* v : vectors) {
        Bytes arc = ReadFile(std::string(TESTDATA_DIR) + "/lzh/" + v);
        if (arc.empty()) GTEST_SKIP() << "LZH test vectors absent (" << TESTDATA_DIR << ")";
        std::string tag = "V" + std::to_string(tags.size());
        s.mkdir("MK");
        WriteFile(s.host("MK/IN.LZH"), arc);
        ASSERT_EQ(support::Run("cd '" + s.host("MK") + "' && DOS_DRIVES='C=" + s.host("MK") + "' '" + kBin +
                               "/lharc' s IN >/dev/null"),
                  0)
            << v;
        s.add(tag, ReadFile(s.host("MK/IN.EXE")));
        s.mkdir("REF" + std::to_string(tags.size()));
        ASSERT_EQ(support::Run("cd '" + s.host("REF" + std::to_string(tags.size())) +
                               "' && lhasa xq ../MK/IN.LZH >/dev/null 2>&1"),
                  0);
        support::Run("rm -rf '" + s.host("MK") + "'");
        tags.push_back(tag);
    }
    ASSERT_TRUE(s.run()) << sfxtest::Text(s.host(".dosbox.log"));
    for (size_t i = 0; i < tags.size(); i++) {
        SCOPED_TRACE(vectors[i]);
        EXPECT_EQ(s.level(tags[i]), 0) << s.screen(tags[i]);
        // lhasa writes DOS names in lower case.
        std::map<std::string, Bytes> want;
        for (auto& [name, data] : s.folder("REF" + std::to_string(i))) {
            std::string up = name;
            for (char& c : up) c = char(toupper(c));
            want[up] = data;
        }
        EXPECT_TRUE(s.folder(tags[i]) == want);
    }
}

}  // namespace

