// tuck replaces nothing on trust: each way a re-pack could lose data, run with
// our own archivers in a fresh drive, the archive left as it was, a line saying
// why, and the run going on to the next archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "support/dos_marks.h"
#include "report_text.h"
#include "sandbox.h"

namespace {

using tucktest::Clusters;
using tucktest::Col8;
using tucktest::kBell;
using tucktest::Pad;

const std::string kText = [] {
    std::string t;
    for (int i = 0; i < 2000; ++i) t += "line " + std::to_string(i % 89) + " of a member\r\n";
    return t;
}();

// A stored ZIP archive made by Info-ZIP; names may hold a directory part.
void ZipOf(const Sandbox& s, const std::string& rel, const std::map<std::string, std::string>& members,
           const std::string& comment = "") {
    std::string dir = s.Host("MAKE");
    fs::create_directories(dir);
    std::string names;
    for (auto& [name, data] : members) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        WriteText(dir + "/" + name, data);
        names += " " + Quote(name);
    }
    Sandbox::Shell("cd " + Quote(dir) + " && zip -q -X -0 out.zip" + names);
    if (!comment.empty())
        Sandbox::Shell("printf '%s' " + Quote(comment) + " | zip -q -z " + Quote(dir + "/out.zip"));
    fs::copy_file(dir + "/out.zip", s.Host(rel), fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}

// The comment that a ZIP archive's end record carries.
std::string CommentOf(const std::string& zip) {
    size_t at = zip.rfind("PK\x05\x06");
    if (at == std::string::npos || at + 22 > zip.size()) return "?";
    size_t len = size_t(uint8_t(zip[at + 20])) | size_t(uint8_t(zip[at + 21])) << 8;
    return zip.substr(at + 22, len);
}

// Checks the free-space lines loosely (the drive is shared) and masks them.
std::string MaskFree(const std::string& report) {
    std::istringstream in(report);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("           before ", 0) == 0) line = "<before>";
        else if (line.rfind("           after  ", 0) == 0) line = "<after>";
        else if (line.rfind("           saved  ", 0) == 0) line = "<saved>";
        out += line + "\n";
    }
    return out;
}

// The report, from the bell on, for archives in catalogue order: a kept
// archive shows its before size as after and no change.
std::string Report(const Sandbox& s, const std::string& tail, const std::vector<std::string>& names,
                   const std::map<std::string, int64_t>& before, const std::vector<std::string>& kept) {
    int64_t cluster = s.ClusterSize(), total = 0;
    int replaced = 0;
    std::string r = std::string(1, kBell) + "TUCK Version 1.3 - Processing " + tail +
                    "\n\nFilename        before  afterA    diff\n";
    for (const std::string& name : names) {
        bool keep = std::find(kept.begin(), kept.end(), name) != kept.end();
        std::string now = name.substr(0, name.find('.')) + ".ZIP";
        int64_t b = before.at(name), a = keep ? b : s.Size("BBS/" + now);
        int64_t change = Clusters(a, cluster) - Clusters(b, cluster);
        total += change;
        replaced += keep ? 0 : 1;
        r += Pad(name, 14) + Col8(b) + Col8(a) + Col8(change * cluster) + "\n";
    }
    r += Pad(" " + std::to_string(replaced) + " file(s) replaced", 29) + " " + Col8(total * cluster) +
         "        \n\n Free disk space: \n<before>\n<after>\n<saved>\n";
    return r;
}

struct LossCase {
    const char* name;
    std::function<void(Sandbox&)> setup;  // Z.ZIP is made when the catalogue names it
    std::vector<std::string> args;
    std::vector<std::string> catalogue;   // the matches, in search order
    std::vector<std::string> kept;        // left exactly as they were
    std::string line;                     // ours, on the screen (Z.ZIP or Z.ARC is re-packed)
    std::string unpacker;                 // the unpacker's own reason, when it refused
    std::vector<std::string> bbsAfter;
};

// An unpacker that does its work, then loses B.TXT and says nothing.
const char kLosesAFile[] = "\"$OWN/pkunzip\" \"$@\" || exit $?\nrm -f B.TXT\nexit 0\n";
// One that changes a byte of B.TXT, keeping its size.
const char kChangesAByte[] =
    "\"$OWN/pkunzip\" \"$@\" || exit $?\n"
    "[ -e B.TXT ] && printf X | dd of=B.TXT bs=1 seek=3 conv=notrunc 2>/dev/null\nexit 0\n";

// One that gives B.TXT another date.
const char kRedatesAFile[] =
    "\"$OWN/pkunzip\" \"$@\" || exit $?\ntouch -d '1999-01-01 00:00:00' B.TXT\nexit 0\n";
// One that writes every file without its hidden and system marks (copies
// keep mode and dates, not extended attributes).
const char kDropsTheMarks[] =
    "\"$OWN/pkunzip\" \"$@\" || exit $?\n"
    "for f in *; do cp -p \"$f\" \".$f\" && mv \".$f\" \"$f\"; done\nexit 0\n";

// A stored archive of H.TXT (hidden), S.TXT (system) and B.TXT, dated.
void MarkedZip(const Sandbox& s, const std::string& rel) {
    ZipOf(s, rel, {{"H.TXT", kText}, {"S.TXT", kText}, {"B.TXT", kText}});
    s.File(rel, dosmarks::WithDosAttributes(s.Content(rel), {{"H.TXT", 0x22}, {"S.TXT", 0x24}, {"B.TXT", 0x20}}));
}

const LossCase kLossCases[] = {
    {"MemberNamedLikeTheArchive",
     [](Sandbox& s) {
         ZipOf(s, "INNER.ZIP", {{"INNER.TXT", kText}});
         ZipOf(s, "BBS/NEST.ZIP", {{"NEST.ZIP", s.Content("INNER.ZIP")}, {"README.TXT", kText}});
     },
     {"C:\\BBS\\*.ZIP"}, {"NEST.ZIP", "Z.ZIP"}, {"NEST.ZIP"},
     "C:\\BBS\\NEST.ZIP is left as it was: it holds a file named NEST.ZIP, where the new archive would be "
     "written.\n", "",
     {"NEST.ZIP", "Z.ZIP"}},
    {"ArcHoldingTheZipOfItsName",
     [](Sandbox& s) {
         ZipOf(s, "INNER.ZIP", {{"INNER.TXT", kText}});
         s.Arc("BBS/OLD.ARC", {{"OLD.ZIP", s.Content("INNER.ZIP")}, {"README.TXT", kText}});
         s.Arc("BBS/Z.ARC", {{"Z.TXT", kText}});
     },
     {"C:\\BBS\\*.ARC"}, {"OLD.ARC", "Z.ARC"}, {"OLD.ARC"},
     "C:\\BBS\\OLD.ARC is left as it was: it holds a file named OLD.ZIP, where the new archive would be "
     "written.\n", "",
     {"OLD.ARC", "Z.ZIP"}},
    {"UnpackerThatLosesAFile",
     [](Sandbox& s) {
         ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}, {"B.TXT", kText}});
         s.StandIn("pkunzip", kLosesAFile);
     },
     {"C:\\BBS\\*.ZIP"}, {"A.ZIP", "Z.ZIP"}, {"A.ZIP"},
     "C:\\BBS\\A.ZIP is left as it was: B.TXT is missing from the new archive.\n", "", {"A.ZIP", "Z.ZIP"}},
    {"UnpackerThatChangesAByte",
     [](Sandbox& s) {
         ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}, {"B.TXT", kText}});
         s.StandIn("pkunzip", kChangesAByte);
     },
     {"C:\\BBS\\*.ZIP"}, {"A.ZIP", "Z.ZIP"}, {"A.ZIP"},
     "C:\\BBS\\A.ZIP is left as it was: B.TXT differs in the new archive.\n", "", {"A.ZIP", "Z.ZIP"}},
    {"UnpackerThatRedatesAFile",
     [](Sandbox& s) {
         ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}, {"B.TXT", kText}});
         s.StandIn("pkunzip", kRedatesAFile);
     },
     {"C:\\BBS\\*.ZIP"}, {"A.ZIP", "Z.ZIP"}, {"A.ZIP"},
     "C:\\BBS\\A.ZIP is left as it was: B.TXT has another date in the new archive.\n", "", {"A.ZIP", "Z.ZIP"}},
    {"UnpackerThatDropsHiddenAndSystem",
     [](Sandbox& s) {
         MarkedZip(s, "BBS/A.ZIP");
         s.StandIn("pkunzip", kDropsTheMarks);
     },
     {"C:\\BBS\\*.ZIP"}, {"A.ZIP", "Z.ZIP"}, {"A.ZIP"},
     "C:\\BBS\\A.ZIP is left as it was: H.TXT has other attributes in the new archive.\n", "",
     {"A.ZIP", "Z.ZIP"}},
    {"MemberInAFolderOfADeviceName",
     [](Sandbox& s) { ZipOf(s, "BBS/DIRS.ZIP", {{"nul/a.txt", kText}, {"READ.ME", kText}}); },
     {"C:\\BBS\\*.ZIP"}, {"DIRS.ZIP", "Z.ZIP"}, {"DIRS.ZIP"},
     "C:\\BBS\\DIRS.ZIP is left as it was: PKUNZIP: nul/a.txt: its part nul is a DOS device name; nothing "
     "extracted.\n",
     "PKUNZIP: nul/a.txt: its part nul is a DOS device name; nothing extracted\n", {"DIRS.ZIP", "Z.ZIP"}},
    {"MemberWithALongName",
     [](Sandbox& s) { ZipOf(s, "BBS/LONG.ZIP", {{"longfilename.txt", kText}}); },
     {"C:\\BBS\\*.ZIP"}, {"LONG.ZIP", "Z.ZIP"}, {"LONG.ZIP"},
     "C:\\BBS\\LONG.ZIP is left as it was: PKUNZIP: longfilename.txt: is not a valid DOS 8.3 name; nothing "
     "extracted.\n",
     "PKUNZIP: longfilename.txt: is not a valid DOS 8.3 name; nothing extracted\n", {"LONG.ZIP", "Z.ZIP"}},
    {"MemberNameWithControlBytes",  // one line, whatever the name holds
     [](Sandbox& s) { ZipOf(s, "BBS/CTL.ZIP", {{"a\tb\nc\033[2J.txt", kText}}); },
     {"C:\\BBS\\*.ZIP"}, {"CTL.ZIP", "Z.ZIP"}, {"CTL.ZIP"},
     "C:\\BBS\\CTL.ZIP is left as it was: PKUNZIP: a?b?c?[2J.txt: is not a valid DOS 8.3 name; nothing "
     "extracted.\n",
     "PKUNZIP: a?b?c?[2J.txt: is not a valid DOS 8.3 name; nothing extracted\n", {"CTL.ZIP", "Z.ZIP"}},
    {"NotAnArchive",
     [](Sandbox& s) { s.File("BBS/JUNK.ZIP", "this is no archive"); },
     {"C:\\BBS\\*.ZIP"}, {"JUNK.ZIP", "Z.ZIP"}, {"JUNK.ZIP"},
     "C:\\BBS\\JUNK.ZIP is left as it was: PKUNZIP: no ZIP end-of-central-directory record; nothing "
     "extracted.\n",
     "", {"JUNK.ZIP", "Z.ZIP"}},
    {"MemberWithADeviceName",
     [](Sandbox& s) { ZipOf(s, "BBS/DEV.ZIP", {{"NUL.TXT", kText}, {"READ.ME", kText}}); },
     {"C:\\BBS\\*.ZIP"}, {"DEV.ZIP", "Z.ZIP"}, {"DEV.ZIP"},
     "C:\\BBS\\DEV.ZIP is left as it was: PKUNZIP: NUL.TXT: is a DOS device name; nothing extracted.\n",
     "PKUNZIP: NUL.TXT: is a DOS device name; nothing extracted\n", {"DEV.ZIP", "Z.ZIP"}},
    {"TwoMembersOfOneDosName",
     [](Sandbox& s) { ZipOf(s, "BBS/TWO.ZIP", {{"A.TXT", kText}, {"a.txt", kText}}); },
     {"C:\\BBS\\*.ZIP"}, {"TWO.ZIP", "Z.ZIP"}, {"TWO.ZIP"},
     "C:\\BBS\\TWO.ZIP is left as it was: PKUNZIP: a.txt: collides with A.TXT; nothing extracted.\n", "",
     {"TWO.ZIP", "Z.ZIP"}},
    {"DamagedMemberData",
     [](Sandbox& s) {
         ZipOf(s, "BBS/BAD.ZIP", {{"A.TXT", kText}});
         std::string zip = s.Content("BBS/BAD.ZIP");
         zip[zip.find("line 7 of")] ^= 1;  // stored data: the CRC no longer fits
         s.File("BBS/BAD.ZIP", zip);
     },
     {"C:\\BBS\\*.ZIP"}, {"BAD.ZIP", "Z.ZIP"}, {"BAD.ZIP"},
     "C:\\BBS\\BAD.ZIP is left as it was: PKUNZIP: A.TXT: CRC error (recorded d76d6443, found b1d1c8ea); "
     "nothing extracted.\n",
     "",
     {"BAD.ZIP", "Z.ZIP"}},
    // Re-packed in place, it would put a second archive where the link was.
    {"SymbolicLinkToAnArchive",
     [](Sandbox& s) {
         ZipOf(s, "REAL.ZIP", {{"A.TXT", kText}});
         fs::create_symlink("../REAL.ZIP", s.Host("BBS/LINK.ZIP"));
     },
     {"C:\\BBS\\*.ZIP"}, {"LINK.ZIP", "Z.ZIP"}, {"LINK.ZIP"},
     "C:\\BBS\\LINK.ZIP is left as it was: it is a symbolic link.\n", "", {"LINK.ZIP", "Z.ZIP"}},
    // A member past the file size limit (ulimit -f) is a full disk, not a
    // signal that kills the unpacker with its temporaries in the folder.
    {"MemberPastTheFileSizeLimit",
     [](Sandbox& s) {
         ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText + kText + kText + kText}});
         s.StandIn("pkunzip", "case \"$*\" in *A.ZIP*) ulimit -f 64;; esac\nexec \"$OWN/pkunzip\" \"$@\"\n");
     },
     {"C:\\BBS\\*.ZIP"}, {"A.ZIP", "Z.ZIP"}, {"A.ZIP"},
     "C:\\BBS\\A.ZIP is left as it was: PKUNZIP: disk full; nothing extracted.\n",
     "PKUNZIP: disk full; nothing extracted\n", {"A.ZIP", "Z.ZIP"}},
    {"OutputPathIsTheInputDirectoryAndAnotherZipIsThere",
     [](Sandbox& s) {
         s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}});
         s.Arc("BBS/Z.ARC", {{"Z.TXT", kText}});
         s.File("BBS/OLD.ZIP", "an unrelated file");
     },
     {"C:\\BBS\\*.ARC", "C:\\BBS"}, {"OLD.ARC", "Z.ARC"}, {"OLD.ARC", "OLD.ZIP"},
     "C:\\BBS\\OLD.ARC is left as it was: C:\\BBS\\OLD.ZIP is another file.\n", "",
     {"OLD.ARC", "OLD.ZIP", "Z.ARC", "Z.ZIP"}},
};

class LossCaseTest : public testing::TestWithParam<LossCase> {};

TEST_P(LossCaseTest, ArchiveKeptAndRunGoesOn) {
    const LossCase& c = GetParam();
    Sandbox s;
    auto env = s.OwnArchivers();
    if (std::find(c.catalogue.begin(), c.catalogue.end(), "Z.ZIP") != c.catalogue.end())
        ZipOf(s, "BBS/Z.ZIP", {{"Z.TXT", kText}});
    c.setup(s);
    std::map<std::string, int64_t> before;
    std::map<std::string, std::string> content;
    for (const std::string& n : s.List("BBS")) {
        before[n] = s.Size("BBS/" + n);
        content[n] = s.Content("BBS/" + n);
    }
    std::vector<std::string> args = c.args;
    args.push_back("/R");
    RunOutput out = s.Run("tuck", args, "", "WORK", env);
    std::string tail;
    for (auto& a : args) tail += (tail.empty() ? "" : " ") + a;

    EXPECT_NE(out.screen.find(c.line), std::string::npos) << out.screen;
    if (!c.unpacker.empty()) {
        EXPECT_NE(out.screen.find(c.unpacker + c.line), std::string::npos) << out.screen;
    }
    size_t bell = out.screen.find(kBell);
    ASSERT_NE(bell, std::string::npos) << out.screen;
    // The line again after the report, where a cleared screen cannot hide it.
    EXPECT_EQ(MaskFree(out.screen.substr(bell)),
              Report(s, tail, c.catalogue, before, c.kept) + "\n" + c.line);
    for (const std::string& k : c.kept) EXPECT_EQ(s.Content("BBS/" + k), content[k]) << k;
    EXPECT_EQ(s.List("BBS"), c.bbsAfter);
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    // The report file keeps the reason too, after the report.
    std::string kept = "\r\n\r\n" + c.line.substr(0, c.line.size() - 1) + "\r\n";
    std::string report = s.Content("WORK/TUCK.RPT");
    EXPECT_EQ(report.substr(report.size() - std::min(report.size(), kept.size())), kept);
    // What was put in place is whole.
    for (const std::string& n : c.bbsAfter)
        if (n.find(".ZIP") != std::string::npos && std::find(c.kept.begin(), c.kept.end(), n) == c.kept.end())
            Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/" + n)));
}

INSTANTIATE_TEST_SUITE_P(Tuck, LossCaseTest, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& i) { return i.param.name; });

// An archive that another program deletes or changes while tuck re-packs it
// is not written back over: a deleted one stays deleted, a changed one keeps
// its new bytes, and the run goes on.
TEST(TuckSafety, ArchiveDeletedOrChangedMeanwhileIsNotWrittenBack) {
    Sandbox s;
    auto env = s.OwnArchivers();
    ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}});
    ZipOf(s, "BBS/B.ZIP", {{"B.TXT", kText}});
    ZipOf(s, "BBS/Z.ZIP", {{"Z.TXT", kText}});
    s.StandIn("pkzip", "case \"$*\" in\n"
                       "*A.ZIP*) rm -f \"$STANDIN_ROOT/BBS/A.ZIP\";;\n"
                       "*B.ZIP*) printf 'x' >> \"$STANDIN_ROOT/BBS/B.ZIP\";;\nesac\n"
                       "exec \"$OWN/pkzip\" \"$@\"\n");
    const std::string b = s.Content("BBS/B.ZIP") + "x";
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("C:\\BBS\\A.ZIP is left as it was: it was deleted while it was re-packed.\n"),
              std::string::npos)
        << out.screen;
    EXPECT_NE(out.screen.find("C:\\BBS\\B.ZIP is left as it was: it was changed while it was re-packed.\n"),
              std::string::npos)
        << out.screen;
    EXPECT_NE(out.screen.find(" 1 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"B.ZIP", "Z.ZIP"}));
    EXPECT_EQ(s.Content("BBS/B.ZIP"), b);
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{});
}

// A folder tuck may not write (the user's mode, or a CD-ROM): an ARC archive
// there, whose ZIP would go beside it, is left as it was and the run goes to
// the report, as after a copy that did not arrive.
TEST(TuckSafety, ArcInAFolderThatCannotBeWrittenGoesToTheReport) {
    Sandbox s;
    auto env = s.OwnArchivers();
    s.Arc("BBS/A.ARC", {{"A.TXT", kText}});
    s.Arc("BBS/B.ARC", {{"B.TXT", kText}});
    std::string program = "tuck";
    std::vector<std::string> args = {"C:\\BBS\\*.ARC", "/R"};
    if (geteuid() == 0) {  // root writes anywhere: run as nobody
        const std::string runuser = "/usr/sbin/runuser";
        if (std::system((runuser + " -u nobody -- test -x " + Quote(Sandbox::Bin() + "/tuck")).c_str()) != 0)
            GTEST_SKIP() << "cannot run tuck as the user nobody here";
        Sandbox::Shell("chown -R nobody: " + Quote(s.Host(".")) + " " + Quote(s.tools()));
        args.insert(args.begin(), {"-u", "nobody", "--", Sandbox::Bin() + "/tuck"});
        program = runuser;
    }
    chmod(s.Host("BBS").c_str(), 0555);
    const std::string a = s.Content("BBS/A.ARC"), b = s.Content("BBS/B.ARC");
    RunOutput out = s.Run(program, args, "", "WORK", env);
    chmod(s.Host("BBS").c_str(), 0755);
    EXPECT_NE(out.screen.find("C:\\BBS\\A.ARC is left as it was: its folder cannot be written (access denied).\n"
                              "\aAborted due to Error or ESC keyin!\n"),
              std::string::npos)
        << out.screen;
    EXPECT_EQ(out.screen.find("Error 75"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 0 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"A.ARC", "B.ARC"}));
    EXPECT_EQ(s.Content("BBS/A.ARC"), a);
    EXPECT_EQ(s.Content("BBS/B.ARC"), b);
    EXPECT_EQ(s.List("WORK"), (std::vector<std::string>{"A.TXT", "A.ZIP", "TUCK.RPT"}));
}

// -A.ZIP is a DOS name that begins as an option does: "pkzip -aex -A.ZIP *.*"
// packs it, with folders too, and the run goes on to the next archive.
TEST(TuckSafety, ArchiveNamedLikeAnOptionIsRepacked) {
    Sandbox s;
    auto env = s.OwnArchivers();
    ZipOf(s, "BBS/-A.ZIP", {{"A.TXT", kText}});
    ZipOf(s, "BBS/-X.ZIP", {{"DIR/X.TXT", kText}});
    ZipOf(s, "BBS/Z.ZIP", {{"Z.TXT", kText}});
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", env);
    EXPECT_EQ(out.screen.find("Aborted"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 3 file(s) replaced"), std::string::npos) << out.screen;
    Sandbox::Shell("cd " + Quote(s.Host("BBS")) + " && unzip -Z1 ./-A.ZIP > ../a.lst && unzip -Z1 ./-X.ZIP > ../x.lst");
    EXPECT_EQ(ReadText(s.Host("a.lst")), "A.TXT\n");
    EXPECT_EQ(ReadText(s.Host("x.lst")), "DIR/X.TXT\n");
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{});
}

// A member that the unpacker wrote read-only neither stops the run nor loses
// its attribute: the working directory is emptied all the same.
TEST(TuckSafety, ReadOnlyMemberKeepsItsAttribute) {
    Sandbox s;
    auto env = s.OwnArchivers();
    fs::create_directories(s.Host("MAKE"));
    WriteText(s.Host("MAKE/RO.TXT"), kText);
    WriteText(s.Host("MAKE/RW.TXT"), kText);
    chmod(s.Host("MAKE/RO.TXT").c_str(), 0444);
    Sandbox::Shell("cd " + Quote(s.Host("MAKE")) + " && zip -q -X -0 ../BBS/A.ZIP RO.TXT RW.TXT");
    ZipOf(s, "BBS/B.ZIP", {{"B.TXT", kText}});
    int64_t a = s.Size("BBS/A.ZIP"), b = s.Size("BBS/B.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", env);
    EXPECT_EQ(out.screen.find("Error"), std::string::npos) << out.screen;
    EXPECT_EQ(MaskFree(out.screen.substr(out.screen.find(kBell))),
              Report(s, "C:\\BBS\\*.ZIP /R", {"A.ZIP", "B.ZIP"}, {{"A.ZIP", a}, {"B.ZIP", b}}, {}));
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    Sandbox::Shell("zipinfo " + Quote(s.Host("BBS/A.ZIP")) + " > " + Quote(s.Host("INFO")));
    std::istringstream info(s.Content("INFO"));
    std::map<std::string, std::string> attributes;  // member: zipinfo's attribute column
    for (std::string line; std::getline(info, line);)
        if (line.size() > 7 && line.find(".TXT") != std::string::npos)
            attributes[line.substr(line.rfind(' ') + 1)] = line.substr(0, 7);
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"RO.TXT", "-r--a--"}, {"RW.TXT", "-rw-a--"}}));
}

// zipinfo's attribute column of every member of an archive.
std::map<std::string, std::string> ZipinfoAttributes(const Sandbox& s, const std::string& rel) {
    Sandbox::Shell("zipinfo " + Quote(s.Host(rel)) + " > " + Quote(s.Host("INFO")));
    std::istringstream info(s.Content("INFO"));
    std::map<std::string, std::string> attributes;
    for (std::string line; std::getline(info, line);)
        if (line.size() > 7 && line.find(".TXT") != std::string::npos)
            attributes[line.substr(line.rfind(' ') + 1)] = line.substr(0, 7);
    fs::remove(s.Host("INFO"));
    return attributes;
}

// Hidden and system members come back hidden and system: pkunzip marks the
// files (user.DOSATTRIB), pkzip packs the marks, the proof compares them, and
// the working directory is emptied of hidden files too.
TEST(TuckSafety, HiddenAndSystemMembersKeepTheirAttributes) {
    Sandbox s;
    WriteText(s.Host("PROBE"), "x");
    if (!dosmarks::KeepsUserAttributes(s.Host("PROBE")))
        GTEST_SKIP() << "the temporary folder keeps no user extended attributes: " << std::strerror(errno);
    fs::remove(s.Host("PROBE"));
    auto env = s.OwnArchivers();
    MarkedZip(s, "BBS/A.ZIP");
    const std::map<std::string, std::string> marked = {
        {"B.TXT", "-rw-a--"}, {"H.TXT", "-rw-ah-"}, {"S.TXT", "-rw-a-s"}};
    ASSERT_EQ(ZipinfoAttributes(s, "BBS/A.ZIP"), marked);
    int64_t before = s.Size("BBS/A.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\A.ZIP", "/R"}, "", "WORK", env);
    EXPECT_EQ(MaskFree(out.screen.substr(out.screen.find(kBell))),
              Report(s, "C:\\BBS\\A.ZIP /R", {"A.ZIP"}, {{"A.ZIP", before}}, {}));
    EXPECT_LT(s.Size("BBS/A.ZIP"), before);
    EXPECT_EQ(ZipinfoAttributes(s, "BBS/A.ZIP"), marked);
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/A.ZIP")));
}

// The comment is carried into the new archive, and the size comparison counts
// it: a new archive that is smaller only without the comment replaces nothing.
TEST(TuckSafety, ArchiveCommentIsKept) {
    const std::string advert = "Uploaded by the sysop.\r\nCall THE BOARD at 555-0199, 24 hours!\r\n";
    {  // Our archivers: a stored archive packs smaller, and keeps its comment.
        Sandbox s;
        auto env = s.OwnArchivers();
        ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}}, advert);
        std::string comment = CommentOf(s.Content("BBS/A.ZIP"));
        ASSERT_EQ(comment.substr(0, 22), advert.substr(0, 22));
        int64_t before = s.Size("BBS/A.ZIP");
        RunOutput out = s.Run("tuck", {"C:\\BBS\\A.ZIP", "/R"}, "", "WORK", env);
        EXPECT_EQ(MaskFree(out.screen.substr(out.screen.find(kBell))),
                  Report(s, "C:\\BBS\\A.ZIP /R", {"A.ZIP"}, {{"A.ZIP", before}}, {}));
        EXPECT_LT(s.Size("BBS/A.ZIP"), before);
        EXPECT_EQ(CommentOf(s.Content("BBS/A.ZIP")), comment);
        Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/A.ZIP")) + " && 7zz t " + Quote(s.Host("BBS/A.ZIP")) +
                       " >/dev/null");
    }
    {  // The stand-in packer makes the same archive again: only the comment differs.
        Sandbox s;
        s.Zip("BBS/SAME.ZIP", {{"same.txt", kText}}, false);
        Sandbox::Shell("printf '%s' " + Quote(advert) + " | zip -q -z " + Quote(s.Host("BBS/SAME.ZIP")));
        std::string old = s.Content("BBS/SAME.ZIP");
        RunOutput out = s.Run("tuck", {"C:\\BBS\\SAME.ZIP", "/R"});
        EXPECT_EQ(s.PackedSizes()["SAME.ZIP"] + int64_t(CommentOf(old).size()), int64_t(old.size()));
        EXPECT_NE(out.screen.find(" 0 file(s) replaced"), std::string::npos) << out.screen;
        std::string row = Pad("SAME.ZIP", 14) + Col8(int64_t(old.size())) + Col8(int64_t(old.size())) + Col8(0);
        EXPECT_NE(out.screen.find(row), std::string::npos) << out.screen;
        EXPECT_EQ(s.Content("BBS/SAME.ZIP"), old);
    }
}

// Every match is catalogued and reported, well past DOS's 512 rows.
TEST(TuckSafety, SixHundredArchivesAllInTheReport) {
    Sandbox s;
    s.Zip("ONE.ZIP", {{"a.txt", "a"}}, true);
    std::vector<std::string> names;
    char name[16];
    for (int i = 1; i <= 600; ++i) {
        std::snprintf(name, sizeof name, "F%03d.ZIP", i);
        fs::copy_file(s.Host("ONE.ZIP"), s.Host(std::string("BBS/") + name));
        names.push_back(name);
    }
    int64_t size = s.Size("ONE.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "\033");  // ESC at the first archive
    std::string expected = "\nTUCK Version 1.3 - Processing C:\\BBS\\*.ZIP /R\n\nFilename        before\n";
    for (const std::string& n : names) expected += Pad(n, 14) + Col8(size) + "\n";
    expected += Pad(" 0 file(s) replaced", 29) + " \n\n Free disk space: \n<before>\n<after>\n<saved>\n";
    size_t head = out.screen.find("\nTUCK Version");
    ASSERT_NE(head, std::string::npos) << out.screen;
    EXPECT_EQ(MaskFree(out.screen.substr(head)), expected);
}

// Killed between the copy of OLD.ZIP and the deletion of OLD.ARC: the next run
// (once the working directory is cleared, as the refusal asks) finds the copy
// holding every member and finishes the step. A ZIP archive of that name that
// no stopped run put there is still another file (see the loss cases).
TEST(TuckSafety, ARunKilledAfterItsCopyIsFinishedByTheNextRun) {
    Sandbox s;
    auto env = s.OwnArchivers();
    s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}, {"TWO.TXT", kText + kText}});
    // An interpreter that ends tuck as soon as its copy has been made.
    s.StandIn("killing", "'" + Sandbox::Bin() + "/command' \"$@\"; rc=$?\n"
              "case \"$2\" in copy*) kill -KILL $PPID;; esac\nexit $rc\n");
    auto killing = env;
    killing["COMSPEC"] = s.tools() + "/bin/killing";
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ARC"}, "", "WORK", killing);
    ASSERT_TRUE(s.Exists("BBS/OLD.ARC") && s.Exists("BBS/OLD.ZIP")) << out.screen;
    const std::string zip = s.Content("BBS/OLD.ZIP");
    Sandbox::Shell("rm -rf " + s.Host("WORK") + "/*");

    out = s.Run("tuck", {"C:\\BBS\\*.ARC"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("C:\\BBS\\OLD.ARC is deleted: C:\\BBS\\OLD.ZIP, put there by a run that was "
                              "stopped, holds every member of it.\n"),
              std::string::npos)
        << out.screen;
    EXPECT_EQ(s.List("BBS"), std::vector<std::string>{"OLD.ZIP"});  // no note or temporary left either
    EXPECT_EQ(s.Content("BBS/OLD.ZIP"), zip);
}

// One run per working directory: a second tuck started there while the first
// unpacks is refused before it touches anything, and the first goes on as if
// alone; once it has ended the directory is free again.
TEST(TuckSafety, ASecondRunInTheSameWorkingDirectoryIsRefused) {
    Sandbox s;
    ZipOf(s, "BBS/A.ZIP", {{"A.TXT", kText}});
    ZipOf(s, "BBS/B.ZIP", {{"B.TXT", kText + kText}});
    // The unpacker says it has begun, then waits (10 s at most) to be let go.
    const std::string gate = s.tools() + "/gate";
    fs::rename(s.tools() + "/bin/pkunzip", s.tools() + "/bin/pkunzip.real");
    s.StandIn("pkunzip", "echo begun >> " + Quote(gate + ".begun") + "\n"
              "i=0; while [ ! -e " + Quote(gate + ".open") + " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
              "exec \"$(dirname \"$0\")/pkunzip.real\" \"$@\"\n");
    RunOutput first;
    std::thread running([&] { first = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}); });
    for (int i = 0; i < 200 && !fs::exists(gate + ".begun"); ++i) usleep(50000);
    ASSERT_TRUE(fs::exists(gate + ".begun"));
    const std::string a = s.Content("BBS/A.ZIP"), b = s.Content("BBS/B.ZIP");
    const auto work = s.List("WORK");

    RunOutput second = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"});
    EXPECT_NE(second.screen.find("The temporary directory C:\\WORK is in use by another run.\n"),
              std::string::npos)
        << second.screen;
    EXPECT_EQ(second.screen.find("Input path:"), std::string::npos) << second.screen;
    EXPECT_EQ(ReadText(gate + ".begun"), "begun\n");  // the second started no unpacker
    EXPECT_EQ(s.List("WORK"), work);
    EXPECT_EQ(s.Content("BBS/A.ZIP"), a);
    EXPECT_EQ(s.Content("BBS/B.ZIP"), b);
    WriteText(gate + ".open", "");
    running.join();

    EXPECT_EQ(first.screen.find("in use"), std::string::npos) << first.screen;
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    EXPECT_LT(s.Size("BBS/A.ZIP"), int64_t(a.size()));
    EXPECT_LT(s.Size("BBS/B.ZIP"), int64_t(b.size()));
    fs::remove(s.Host("WORK/TUCK.RPT"));
    RunOutput third = s.Run("tuck", {"C:\\BBS\\*.ZIP"});
    EXPECT_EQ(third.screen.find("in use"), std::string::npos) << third.screen;
}

}  // namespace
