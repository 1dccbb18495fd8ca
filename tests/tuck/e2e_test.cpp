// tuck run as a user runs it, in fresh drives, with test stand-ins for the
// outside archivers; whole screen output compared.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "report_text.h"
#include "sandbox.h"
#include "test_util.h"

namespace {

using tucktest::Clusters;
using tucktest::Col8;
using tucktest::kBell;
using tucktest::Pad;

// The one refusal text for several causes: input or output path equal to the working directory, or
// a working directory that is not empty. The paths go in as tuck shows them, in capitals and with
// a trailing backslash kept, so "C:\\WORK" and "C:\\WORK\\" are different expectations. An empty
// output path leaves the label with its blank.
std::string Block(const std::string& in, const std::string& out, const std::string& temp) {
    return "Input path:  " + in + "\nOutput path: " + out + "\nTemp path:   " + temp +
           "\n\n"
           "You must use a different d:\\path for the original input files,\n"
           "and the output destination drive and path;  other than the\n"
           "current directory used for the temporary work files!\n"
           "The temporary directory must be empty.\n";
}

// ---- Start-up and catalogue: cases as data. --------------------------------

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::vector<std::string> args;
    // A function and not a string, because a message may hold the host path of the sandbox, which
    // is not known until the test runs.
    std::function<std::string(const Sandbox&)> expected;
    int exitCode = 0;
    std::string cwd = "WORK";
    std::map<std::string, std::string> env = {};  // "{ROOT}": the drive's folder
};

// The text is captured by value, since the returned function lives in the table long after the
// argument is gone.
std::function<std::string(const Sandbox&)> Says(std::string text) {
    return [text](const Sandbox&) { return text; };
}

void OneZip(Sandbox& s) { s.Zip("BBS/A.ZIP", {{"a.txt", "aaaa"}}, true); }

// These runs end before an archive is unpacked. ThirdWordJoinsTheOutputPath also fixes the order
// of the checks: its output path is no directory, but the refusal about the working directory
// comes first. Refusals and empty catalogues end with code 0; code 1 is for a working directory
// that DOS could not name, because it lies on no drive or its path is too long.
const Case kStartCases[] = {
    {"NoArguments", OneZip, {}, Says("Input filespec missing!\n")},
    {"OnlyOptions", OneZip, {"/r", "/F"}, Says("Input filespec missing!\n")},
    {"TailBeginsWithOption", OneZip, {"/R", "C:\\BBS\\*.ZIP"}, Says("Input filespec missing!\n")},
    {"NoDriveLetter", OneZip, {"BBS\\*.ZIP"}, Says("You must supply the input drive letter!\n")},
    {"RelativeNoDrive", OneZip, {"ZIPS\\*.ZIP", "/R"}, Says("You must supply the input drive letter!\n")},
    {"InputIsWorkingDirectory", OneZip, {"c:\\work\\*.zip"}, Says(Block("C:\\WORK\\", "", "C:\\WORK"))},
    {"OutputIsWorkingDirectory", OneZip, {"C:\\BBS\\*.ZIP", "C:\\WORK"},
     Says(Block("C:\\BBS\\", "C:\\WORK", "C:\\WORK"))},
    // Another spelling of the working directory is the working directory.
    {"OutputWithBackslashIsTheWorkingDirectoryToo", OneZip, {"C:\\BBS\\*.ZIP", "C:\\WORK\\"},
     Says(Block("C:\\BBS\\", "C:\\WORK\\", "C:\\WORK"))},
    {"OutputInOtherWordsIsTheWorkingDirectory", OneZip, {"C:\\BBS\\*.ZIP", "C:\\BBS\\..\\WORK"},
     Says(Block("C:\\BBS\\", "C:\\BBS\\..\\WORK", "C:\\WORK"))},
    // An output path must be a directory: a file, or a missing directory, would
    // receive every archive in turn.
    {"OutputPathIsAFile", [](Sandbox& s) { OneZip(s); s.File("BBS/BEST.ZIP", "x"); },
     {"C:\\BBS\\*.ZIP", "C:\\BBS\\BEST.ZIP"},
     Says("The output path C:\\BBS\\BEST.ZIP is not an existing directory.\n")},
    {"OutputPathMissing", OneZip, {"C:\\BBS\\*.ZIP", "C:\\NEWDIR", "/R"},
     Says("The output path C:\\NEWDIR is not an existing directory.\n")},
    {"WorkingDirectoryNotEmpty", [](Sandbox& s) { OneZip(s); s.File("WORK/LEFT.TXT", "x"); },
     {"C:\\BBS\\*.ZIP", "/F"}, Says(Block("C:\\BBS\\", "", "C:\\WORK"))},
    {"ReadOnlyFileMakesItNotEmpty", [](Sandbox& s) { s.File("WORK/RO", "x"); s.ReadOnly("WORK/RO"); },
     {"C:\\BBS\\*.ZIP"}, Says(Block("C:\\BBS\\", "", "C:\\WORK"))},
    // pkzip packs hidden and system files too: one in the working directory
    // would go into every new archive (without extended attributes it is plain).
    {"HiddenSystemFileMakesItNotEmpty",
     [](Sandbox& s) {
         s.File("WORK/DESKTOP.INI", "x");
         // 0x26 is the archive bit 0x20 plus system 0x04 and hidden 0x02. The length 5 counts the
         // four characters and the closing zero. The result is not checked, because the case holds
         // for a plain file too.
         setxattr(s.Host("WORK/DESKTOP.INI").c_str(), "user.DOSATTRIB", "0x26", 5, 0);
     },
     {"C:\\BBS\\*.ZIP"}, Says(Block("C:\\BBS\\", "", "C:\\WORK"))},
    {"InputInWorkingDirectoryWithoutItsPath", [](Sandbox& s) { s.Zip("WORK/A.ZIP", {{"a", "a"}}, true); },
     {"C:*.ZIP"}, Says(Block("C:", "", "C:\\WORK"))},
    {"SubdirectoryAndHiddenFileCountAsEmpty",
     [](Sandbox& s) { s.Dir("WORK/SUB"); s.File("WORK/.hidden", "x"); },
     {"C:\\BBS\\*.NON"}, Says("No matching files found for C:\\BBS\\*.NON\n")},
    {"OptionGluedToWord", OneZip, {"C:\\BBS\\*.NON/r"}, Says("No matching files found for C:\\BBS\\*.NON\n")},
    {"ThirdWordJoinsTheOutputPath", [](Sandbox& s) { s.File("WORK/LEFT", "x"); },
     {"C:\\BBS\\*.ZIP", "c:\\out", "third", "/R", "/R"},
     Says(Block("C:\\BBS\\", "C:\\OUT THIRD    /R", "C:\\WORK"))},  // the second /R stays
    {"DefaultExtensionAndUpperCase", OneZip, {"c:\\bbs\\old"},
     Says("No matching files found for C:\\BBS\\OLD.ZIP\n")},
    {"DotInDirectorySuppressesDefault", [](Sandbox& s) { s.Dir("V1.0"); }, {"C:\\V1.0\\OLD"},
     Says("No matching files found for C:\\V1.0\\OLD\n")},
    {"DriveAlone", OneZip, {"C:"}, Says("No matching files found for C:.ZIP\n")},
    {"MissingDirectory", OneZip, {"C:\\NOWHERE\\*.ZIP", "/R"},
     Says("No matching files found for C:\\NOWHERE\\*.ZIP\n")},
    {"UnknownDrive", OneZip, {"Q:\\*.ZIP"}, Says("No matching files found for Q:\\*.ZIP\n")},
    {"HiddenArchiveAndSubdirectoryNotCatalogued",
     [](Sandbox& s) { s.File("BBS/.X.ZIP", "x"); s.Dir("BBS/SUB.ZIP"); }, {"C:\\BBS\\*.ZIP"},
     Says("No matching files found for C:\\BBS\\*.ZIP\n")},
    {"OldDosVersion", OneZip, {"C:\\BBS\\*.ZIP"}, Says("Incorrect DOS version.\n"), 0, "WORK",
     {{"TUCK_DOS_VERSION", "2.11"}}},
    {"DosThreePasses", OneZip, {"C:\\BBS\\*.NON"}, Says("No matching files found for C:\\BBS\\*.NON\n"),
     0, "WORK", {{"TUCK_DOS_VERSION", "3.0"}}},
    {"WorkingDirectoryOnNoDrive", OneZip, {"C:\\BBS\\*.ZIP"},
     [](const Sandbox& s) {
         // The message gives the host path, since a folder outside the mapped drives has no DOS
         // path. The case maps drive C to BBS, which leaves WORK beside it.
         return "The current directory " + s.Host("WORK") + " is on no drive of DOS_DRIVES.\n";
     },
     1, "WORK", {{"DOS_DRIVES", "C={ROOT}/BBS"}}},
    {"WorkingDirectoryTooLong",
     [](Sandbox& s) { s.Dir("WORK/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH"); },
     {"C:\\BBS\\*.ZIP"},
     Says("The current directory C:\\WORK\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"
          "\\ABCDEFGH is longer than DOS allows (63 characters after the drive).\n"),
     1, "WORK/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH", {}},
};

class StartUpCase : public testing::TestWithParam<Case> {};

TEST_P(StartUpCase, ScreenAndExitCode) {
    const Case& c = GetParam();
    Sandbox s;
    c.setup(s);
    auto env = c.env;
    // Works on a copy, as the parameter is const and the sandbox's folder differs from run to run.
    // The 6 is the length of {ROOT}, and one occurrence per value is replaced.
    for (auto& [k, v] : env)
        if (size_t at = v.find("{ROOT}"); at != std::string::npos) v.replace(at, 6, s.root());
    // Taken after setup, so what the case itself puts there counts as present before. The listing
    // of the drive's root would show a folder made by mistake, such as C:\NEWDIR.
    std::vector<std::string> before = s.List("BBS"), top = s.List("");
    RunOutput out = s.Run("tuck", c.args, "", c.cwd, env);
    EXPECT_EQ(out.screen, c.expected(s));
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(s.List("BBS"), before);  // nothing touched
    EXPECT_EQ(s.List(""), top);
}

// The last argument names each test after its case, so a failure reads NoDriveLetter and not a
// number.
INSTANTIATE_TEST_SUITE_P(Tuck, StartUpCase, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// ---- The cycle and the report. -------------------------------------------

struct Row {
    // One line of the report. The size after packing is not read when the report is built without
    // passes, so those tests give 0.
    std::string name;
    int64_t before, after;
};

// The report as the end of the run writes it, with the free-space figures left
// as placeholders (the drive is shared; they are checked apart).
std::string Report(const std::string& tail, const std::vector<Row>& rows, bool passes, int replaced,
                   int64_t cluster, size_t pauseBefore = 0) {
    // The heading is kept apart from the text so far, because a pause prints it again at the top
    // of the next page. Without passes it has no afterA and diff columns, as after an ESC.
    std::string head = "TUCK Version 1.3 - Processing " + tail + "\n\nFilename        before";
    head += passes ? "  afterA    diff\n" : "\n";
    std::string r = head;
    int64_t total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // pauseBefore counts rows from 1. With 20 the prompt comes at i = 19, after 19 rows have
        // been written, and 0 means no pause.
        if (pauseBefore && i + 1 == pauseBefore) r += "Press ENTER to continue:\n" + head;
        const Row& row = rows[i];
        r += Pad(row.name, 14) + Col8(row.before);
        if (passes) {
            // The change is counted in whole clusters, what the disk gains, and shown in bytes.
            // Going from 3 clusters of 4096 bytes to 2 gives -4096, and a smaller file that still
            // takes the same number of clusters gives 0.
            int64_t change = Clusters(row.after, cluster) - Clusters(row.before, cluster);
            total += change;
            r += Col8(row.after) + Col8(change * cluster);
        }
        r += "\n";
    }
    // The padding puts the total under the diff column: 29 + 1 + 8 ends at column 38, as 14 + 3 *
    // 8 does in the rows. Without passes the line ends after the blank.
    r += Pad(" " + std::to_string(replaced) + " file(s) replaced", 29) + " ";
    if (passes) r += Col8(total * cluster) + "        ";
    r += "\n\n Free disk space: \n<before>\n<after>\n<saved>\n";
    return r;
}

// The prompt belongs to the notice, so it is expected after an abort with /R too, where the report
// itself does not pause.
std::string Aborted() { return std::string(1, kBell) + "Aborted due to Error or ESC keyin!\n\nPress ENTER to continue:\n"; }

// Keeps the digits and the minus sign and drops blanks, separators and a leading percent sign, so
// "%12,345,678" gives 12345678. A text without digits makes stoll throw, which fails the test.
int64_t PictureValue(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c == '-' || (c >= '0' && c <= '9')) digits += c;
    return std::stoll(digits);
}

// Checks the free-space lines and puts placeholders in their place.
std::string MaskFree(const std::string& screen) {
    // Free space changes while the tests run, so exact figures cannot be expected. The figures are
    // checked against each other here, and the fixed marks that Report writes take their place,
    // which leaves the rest of the screen to an exact comparison.
    std::istringstream in(screen);
    std::string line, out;
    int64_t before = 0, after = 0;
    bool any = false;
    while (std::getline(in, line)) {
        // The three labels have the same length, 18 characters, which is why b.size() serves for
        // the "after" line as well.
        const std::string b = "           before ", a = "           after  ", s = "           saved  ";
        if (line.rfind(b, 0) == 0 || line.rfind(a, 0) == 0) {
            std::string pic = line.substr(b.size());
            // The figure has a field of 10 characters. One that fits has no percent sign; one that
            // outgrows the field is printed in full with a percent sign in front, as BASIC's PRINT
            // USING does.
            EXPECT_TRUE(pic.size() == 10 ? pic.find('%') == std::string::npos : pic[0] == '%') << line;
            (line.rfind(b, 0) == 0 ? before : after) = PictureValue(pic);
            out += line.rfind(b, 0) == 0 ? "<before>\n" : "<after>\n";
        } else if (line.rfind(s, 0) == 0) {
            std::string num = line.substr(s.size());
            EXPECT_TRUE(num.size() > 7 && num.compare(num.size() - 6, 6, " bytes") == 0) << line;
            double saved = std::strtod(num.c_str(), nullptr);
            double diff = double(after - before);
            // The saved figure is shown with about seven digits, so it cannot match the difference
            // exactly. For a difference of 5000000 bytes the tolerance is 5 + 0.5.
            EXPECT_NEAR(saved, diff, std::fabs(diff) * 1e-6 + 0.5) << line;
            EXPECT_GT(before, 0);
            out += "<saved>\n";
            any = true;
        } else {
            out += line + "\n";
        }
    }
    // getline hides whether the last line had its line end, and the loop adds one regardless.
    // Giving back the raw text when the end is missing keeps that difference visible, and a screen
    // without a "saved" line is compared as it stands.
    if (!any || screen.empty() || screen.back() != '\n') out = screen;  // not a report
    return out;
}

// The command line as tuck shows it before it runs. The unpacker follows from the archive's kind:
// arce for an ARC, pkunzip for a ZIP.
std::string Unpack(const std::string& full, bool arc = false) {
    return std::string(arc ? "arce " : "pkunzip ") + full + "\n";
}
std::string Pack(const std::string& name) { return "pkzip -aex " + name + " *.*\n"; }
// Two lines, the command shown by tuck and the answer of the interpreter, so this text is expected
// only where the copy succeeds.
std::string Copy(const std::string& name, const std::string& dest) {
    return "copy " + name + " " + dest + "\n        1 file(s) copied\n";
}

// The lines repeat after 97, about 2 KB, well inside deflate's window of 32 KB. The text therefore
// packs to a small part of its 68 KB, and the tests that expect a smaller or larger archive rely
// on that gap.
const std::string kText = [] {
    std::string t;
    for (int i = 0; i < 3000; ++i) t += "line " + std::to_string(i % 97) + " of the archive\n";
    return t;
}();

// One archive for each outcome: LARGER.ZIP grows because PKZIP_STORE names it, SAME.ZIP comes out
// at its old size, and SMALLER.ZIP shrinks. Only the last may be replaced without /F, and the
// sizes are asserted first so that a change in the packer cannot turn the test into another one.
TEST(TuckRun, FullRunWithReportFile) {
    Sandbox s;
    s.Zip("BBS/SMALLER.ZIP", {{"one.txt", kText}, {"two.txt", kText.substr(0, 999)}}, true);
    s.Zip("BBS/SAME.ZIP", {{"same.txt", kText}}, false);  // packed as the stand-in packs
    s.Zip("BBS/LARGER.ZIP", {{"big.txt", kText}}, false);
    s.SetTime("BBS/SMALLER.ZIP", "199403151230.44");
    std::map<std::string, int64_t> before;
    // Read before the run, since a replaced archive no longer has its old size.
    for (auto n : {"LARGER.ZIP", "SAME.ZIP", "SMALLER.ZIP"}) before[n] = s.Size(std::string("BBS/") + n);
    std::string same = s.Content("BBS/SAME.ZIP"), larger = s.Content("BBS/LARGER.ZIP");

    RunOutput out = s.Run("tuck", {"c:\\bbs\\*.zip", "/r"}, "", "WORK", {{"PKZIP_STORE", "LARGER.ZIP"}});
    auto after = s.PackedSizes();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after["SAME.ZIP"], before["SAME.ZIP"]);
    EXPECT_GT(after["LARGER.ZIP"], before["LARGER.ZIP"]);
    EXPECT_LT(after["SMALLER.ZIP"], before["SMALLER.ZIP"]);

    std::string report = Report("C:\\BBS\\*.ZIP /R",
                                {{"LARGER.ZIP", before["LARGER.ZIP"], after["LARGER.ZIP"]},
                                 {"SAME.ZIP", before["SAME.ZIP"], after["SAME.ZIP"]},
                                 {"SMALLER.ZIP", before["SMALLER.ZIP"], after["SMALLER.ZIP"]}},
                                true, 1, s.ClusterSize());
    // The archives come in order of name, and the two that gain nothing have no copy line. The
    // bell sounds once, between the last archive and the report.
    std::string expected = Unpack("C:\\BBS\\LARGER.ZIP") + Pack("LARGER.ZIP") +
                           Unpack("C:\\BBS\\SAME.ZIP") + Pack("SAME.ZIP") +
                           Unpack("C:\\BBS\\SMALLER.ZIP") + Pack("SMALLER.ZIP") +
                           Copy("SMALLER.ZIP", "C:\\BBS\\SMALLER.ZIP") + kBell + report;
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(out.exitCode, 0);

    // The file holds the same lines as DOS text, and stays in the working directory.
    std::string file = s.Content("WORK/TUCK.RPT");
    std::string crlf;
    for (char c : report) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // A CR is dropped only in front of an LF, so a stray one stays in the text and fails the
    // comparison.
    std::string fileLf;
    for (size_t i = 0; i < file.size(); ++i)
        if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) fileLf += file[i];
    EXPECT_EQ(MaskFree(fileLf), report);
    EXPECT_EQ(file.find("\n\n"), std::string::npos);  // every line end is CR LF
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});

    // Replaced with the new archive, dated like the old one; the others untouched.
    EXPECT_EQ(s.Size("BBS/SMALLER.ZIP"), after["SMALLER.ZIP"]);
    EXPECT_EQ(s.Mtime("BBS/SMALLER.ZIP"), 763734644);  // 1994-03-15 12:30:44 UTC
    EXPECT_EQ(s.Content("BBS/SAME.ZIP"), same);
    EXPECT_EQ(s.Content("BBS/LARGER.ZIP"), larger);
    Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/SMALLER.ZIP")));
}

// With an output path the size does not decide: A.ZIP is stored, grows, and is still copied. The
// sources stay, OLD.ARC included, and the new OLD.ZIP takes the date of its ARC. The report lists
// the old name with the new archive's size.
TEST(TuckRun, OutputPathTakesEveryArchiveAndDeletesNothing) {
    Sandbox s;
    s.Dir("OUT");
    s.Zip("BBS/A.ZIP", {{"a.txt", kText}}, false);
    s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}});
    s.SetTime("BBS/OLD.ARC", "198801020304.06");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.*", "C:\\OUT", "/R"}, "", "WORK", {{"PKZIP_STORE", "A.ZIP"}});
    auto after = s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\OUT") +
                           Unpack("C:\\BBS\\OLD.ARC", true) + Pack("OLD.ZIP") +
                           Copy("OLD.ZIP", "C:\\OUT") + kBell +
                           Report("C:\\BBS\\*.* C:\\OUT /R",
                                  {{"A.ZIP", s.Size("BBS/A.ZIP"), after["A.ZIP"]},
                                   {"OLD.ARC", s.Size("BBS/OLD.ARC"), after["OLD.ZIP"]}},
                                  true, 2, s.ClusterSize());
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"A.ZIP", "OLD.ARC"}));
    EXPECT_EQ(s.List("OUT"), (std::vector<std::string>{"A.ZIP", "OLD.ZIP"}));
    EXPECT_EQ(s.Size("OUT/A.ZIP"), after["A.ZIP"]);  // also the larger one
    EXPECT_EQ(s.Mtime("OUT/OLD.ZIP"), 568091046);  // 1988-01-02 03:04:06 UTC
}

// DOS takes "/" for "\": the folder so written is the one searched and the one
// whose archives are re-packed, not the drive's current directory, where an
// archive of the same name would be re-packed and given the other's date.
TEST(TuckRun, ForwardSlashesInTheInputNameTheSearchedFolder) {
    Sandbox s;
    s.Dir("D/X");
    s.Zip("D/A.ZIP", {{"root.txt", kText}}, true);  // in drive D's current directory
    s.Zip("D/X/A.ZIP", {{"x.txt", kText}}, true);
    s.SetTime("D/X/A.ZIP", "199403151230.44");
    const std::string other = s.Content("D/A.ZIP");
    const int64_t before = s.Size("D/X/A.ZIP");
    auto env = s.OwnArchivers();
    // Replaces the sandbox's own mapping, so that drive D is the folder D inside drive C and both
    // archives have a DOS path.
    env["DOS_DRIVES"] = "C=" + s.root() + ";D=" + s.Host("D");
    RunOutput out = s.Run("tuck", {"D:/X/*.ZIP", "/R"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("pkunzip D:\\X\\A.ZIP\n"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find("copy A.ZIP D:\\X\\A.ZIP\n"), std::string::npos) << out.screen;
    EXPECT_EQ(s.Content("D/A.ZIP"), other);
    EXPECT_LT(s.Size("D/X/A.ZIP"), before);
    EXPECT_EQ(s.Mtime("D/X/A.ZIP"), 763734644);  // 1994-03-15 12:30:44 UTC
    // Date and size alone could come from the wrong archive; the member x.txt exists only in the
    // one from D:\X.
    Sandbox::Shell("unzip -l " + Quote(s.Host("D/X/A.ZIP")) + " | grep -qi x.txt");
}

// /F replaces A.ZIP although storing made it larger. For the ARC the new ZIP takes its place under
// the new extension and the ARC is gone, as the listing shows.
TEST(TuckRun, ForceReplacesLargerAndConvertsArc) {
    Sandbox s;
    s.Zip("BBS/A.ZIP", {{"a.txt", kText}}, false);
    s.Arc("BBS/B.ARC", {{"B.TXT", kText}});
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.*", "/F"}, "", "WORK", {{"PKZIP_STORE", "A.ZIP B.ZIP"}});
    auto after = s.PackedSizes();
    int64_t a = s.Size("BBS/A.ZIP");
    EXPECT_EQ(a, after["A.ZIP"]);
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                           Unpack("C:\\BBS\\B.ARC", true) + Pack("B.ZIP") +
                           Copy("B.ZIP", "C:\\BBS\\B.ZIP") + kBell;
    // The part before the report is enough here, so the free-space figures need no masking.
    EXPECT_EQ(out.screen.substr(0, expected.size()), expected);
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
    Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/B.ZIP")));
}

// Three archives that shrink when packed again, with their sizes from before the run. Three allow
// a test to stop or skip at the first, the middle or the last and see what the others do.
struct ThreeZips {
    Sandbox s;
    std::map<std::string, int64_t> before;
    ThreeZips() {
        for (auto n : {"A", "B", "C"}) {
            s.Zip(std::string("BBS/") + n + ".ZIP", {{std::string(n) + ".TXT", kText}}, true);
            before[std::string(n) + ".ZIP"] = s.Size(std::string("BBS/") + n + ".ZIP");
        }
    }
};

// The key is looked at after packing and before the copy, so the screen has the pack command and
// no copy line. The whole catalogue is reported, but without the columns for the new sizes.
TEST(TuckRun, EscapeAtTheFirstArchive) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "\033");
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Aborted() +
                           Report("C:\\BBS\\*.ZIP", {{"A.ZIP", t.before["A.ZIP"], 0},
                                                     {"B.ZIP", t.before["B.ZIP"], 0},
                                                     {"C.ZIP", t.before["C.ZIP"], 0}},
                                  false, 0, t.s.ClusterSize());
    EXPECT_EQ(MaskFree(out.screen), expected);
    // The work of the archive at hand stays; nothing was put in place.
    EXPECT_EQ(t.s.List("WORK"), (std::vector<std::string>{"A.TXT", "A.ZIP"}));
    EXPECT_EQ(t.s.Size("BBS/A.ZIP"), t.before["A.ZIP"]);
}

// The notice and its prompt appear on the screen even though the report goes to a file. The file
// begins with the heading, and the aborted archive's files stay beside it in the working
// directory.
TEST(TuckRun, EscapeWithReportFileStillPauses) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "\033");
    std::string report = Report("C:\\BBS\\*.ZIP /R", {{"A.ZIP", t.before["A.ZIP"], 0},
                                                        {"B.ZIP", t.before["B.ZIP"], 0},
                                                        {"C.ZIP", t.before["C.ZIP"], 0}},
                                false, 0, t.s.ClusterSize());
    EXPECT_EQ(MaskFree(out.screen), Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Aborted() + report);
    EXPECT_EQ(t.s.List("WORK"), (std::vector<std::string>{"A.TXT", "A.ZIP", "TUCK.RPT"}));
    EXPECT_EQ(t.s.Content("WORK/TUCK.RPT").rfind("TUCK Version", 0), 0u);  // the notice is not in it
}

// One key is taken per archive when the waiting key is not ESC: the x is used up at A.ZIP, which
// is then copied, and the ESC is met at B.ZIP. The count says 1 replaced, though the report has no
// columns for the new sizes.
TEST(TuckRun, KeyBeforeEscapeDelaysItOneArchive) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "x\033");
    auto after = t.s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                           Unpack("C:\\BBS\\B.ZIP") + Pack("B.ZIP") + Aborted() +
                           Report("C:\\BBS\\*.ZIP", {{"A.ZIP", t.before["A.ZIP"], 0},
                                                     {"B.ZIP", t.before["B.ZIP"], 0},
                                                     {"C.ZIP", t.before["C.ZIP"], 0}},
                                  false, 1, t.s.ClusterSize());
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(t.s.Size("BBS/A.ZIP"), after["A.ZIP"]);
    EXPECT_EQ(t.s.Size("BBS/B.ZIP"), t.before["B.ZIP"]);
}

// PKZIP_SKIP makes the packer leave no B.ZIP, and the run ends there. Unlike after an ESC, the
// report keeps its columns: the archive that failed and the one not reached show their old size,
// hence a change of 0. The unpacked B.TXT stays in the working directory.
TEST(TuckRun, MissingNewArchiveAbortsIntoTheReport) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", {{"PKZIP_SKIP", "B.ZIP"}});
    auto after = t.s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                           Unpack("C:\\BBS\\B.ZIP") + Pack("B.ZIP") + Aborted() +
                           Report("C:\\BBS\\*.ZIP", {{"A.ZIP", t.before["A.ZIP"], after["A.ZIP"]},
                                                     {"B.ZIP", t.before["B.ZIP"], t.before["B.ZIP"]},
                                                     {"C.ZIP", t.before["C.ZIP"], t.before["C.ZIP"]}},
                                  true, 1, t.s.ClusterSize());
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{"B.TXT"});
}

// OLD.ARC would become OLD.ZIP, a name already taken by an unrelated file. Nothing is unpacked for
// it, and the reason is given twice, when the archive is passed over and again after the report.
TEST(TuckRun, ArcNameCollisionLeavesBothFiles) {
    Sandbox s;
    s.Arc("BBS/NEW.ARC", {{"NEW.TXT", kText}});
    s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}});
    s.File("BBS/OLD.ZIP", "another file of that name");
    std::string oldArc = s.Content("BBS/OLD.ARC");
    // Read before the run, because the ARC is deleted once its ZIP is in place.
    int64_t newArc = s.Size("BBS/NEW.ARC");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ARC"});
    auto after = s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\NEW.ARC", true) + Pack("NEW.ZIP") + Copy("NEW.ZIP", "C:\\BBS\\NEW.ZIP") +
                           "C:\\BBS\\OLD.ARC is left as it was: C:\\BBS\\OLD.ZIP is another file.\n" + kBell +
               Report("C:\\BBS\\*.ARC",
                      {{"NEW.ARC", newArc, after["NEW.ZIP"]},
                       {"OLD.ARC", int64_t(oldArc.size()), int64_t(oldArc.size())}},
                      true, 1, s.ClusterSize()) +
               "\nC:\\BBS\\OLD.ARC is left as it was: C:\\BBS\\OLD.ZIP is another file.\n";
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"NEW.ZIP", "OLD.ARC", "OLD.ZIP"}));
    EXPECT_EQ(s.Content("BBS/OLD.ZIP"), "another file of that name");
    EXPECT_EQ(s.Content("BBS/OLD.ARC"), oldArc);
}

// A ZIP made from an ARC's members would lose a program in front of it and
// whatever follows its end marker (PAK's extended records): such an ARC stays
// byte for byte, found before anything is unpacked, with a true reason; the
// same archive without them is converted.
TEST(TuckRun, ArcWithBytesOutsideItsMembersIsLeftAsItWas) {
    const std::string pak = std::string(ARC_FIXTURE_DIR) + "/license_crunched.pak";
    // Each command changes OLD.ARC by a known number of bytes, which the message must then name:
    // 1000 in front, 4 behind, or the 10 of the extended records. The last row cuts those 10 bytes
    // off the same fixture and expects a conversion, which shows that they alone were the reason.
    struct {
        const char* name;
        std::string make;  // shell commands in BBS that rebuild OLD.ARC
        std::string why;   // empty: converted
    } cases[] = {
        {"ProgramInFront", "{ head -c 1000 /dev/zero; cat OLD.ARC; } > S && mv S OLD.ARC",
         "its 1000 bytes in front of the first member (such as a self-extractor's program) would be lost"},
        {"BytesAfterTheEnd", "printf 'JUNK' >> OLD.ARC", "its 4 bytes after the archive would be lost"},
        {"ExtendedRecords", "cp " + Quote(pak) + " OLD.ARC",
         "its 10 bytes of extended records after its end would be lost"},
        {"WithoutTheRecords", "head -c -10 " + Quote(pak) + " > OLD.ARC", ""},
    };
    for (auto& c : cases) {
        Sandbox s;
        s.Arc("BBS/NEW.ARC", {{"NEW.TXT", kText}});
        s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}});
        Sandbox::Shell("cd " + Quote(s.Host("BBS")) + " && " + c.make);
        const std::string old = s.Content("BBS/OLD.ARC");
        const int64_t newArc = s.Size("BBS/NEW.ARC");
        RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ARC"});
        auto after = s.PackedSizes();
        std::string cycle = Unpack("C:\\BBS\\NEW.ARC", true) + Pack("NEW.ZIP") + Copy("NEW.ZIP", "C:\\BBS\\NEW.ZIP");
        // For the converted archive the order of the commands up to the bell is checked, then the
        // listing, and unzip tests the new ZIP.
        if (c.why.empty()) {
            EXPECT_NE(out.screen.find(cycle + Unpack("C:\\BBS\\OLD.ARC", true) + Pack("OLD.ZIP") +
                                      Copy("OLD.ZIP", "C:\\BBS\\OLD.ZIP") + kBell),
                      std::string::npos)
                << c.name << "\n" << out.screen;
            EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"})) << c.name;
            Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/OLD.ZIP")));
            continue;
        }
        // Expected in two places, after NEW.ARC's commands and after the report. No unpack command
        // for OLD.ARC stands between, so the check came before any work on it.
        const std::string left = "C:\\BBS\\OLD.ARC is left as it was: " + c.why + ".\n";
        EXPECT_EQ(MaskFree(out.screen),
                  cycle + left + kBell +
                      Report("C:\\BBS\\*.ARC",
                             {{"NEW.ARC", newArc, after["NEW.ZIP"]},
                              {"OLD.ARC", int64_t(old.size()), int64_t(old.size())}},
                             true, 1, s.ClusterSize()) +
                      "\n" + left)
            << c.name;
        EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"NEW.ZIP", "OLD.ARC"})) << c.name;
        EXPECT_EQ(s.Content("BBS/OLD.ARC"), old) << c.name;
        EXPECT_EQ(s.List("WORK"), std::vector<std::string>{}) << c.name;
    }
}

// The ARC is deleted last, after its ZIP has been copied, so a failure at that step leaves both
// files and not neither. The run ends there without a report, and its exit code is still 0.
TEST(TuckRun, ReadOnlyArcStopsAfterItsZipIsWritten) {
    Sandbox s;
    s.Arc("BBS/OLD.ARC", {{"OLD.TXT", kText}});
    s.ReadOnly("BBS/OLD.ARC");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ARC"});
    EXPECT_EQ(out.screen, Unpack("C:\\BBS\\OLD.ARC", true) + Pack("OLD.ZIP") +
                              Copy("OLD.ZIP", "C:\\BBS\\OLD.ZIP") + "Error 75 at line 120 \n");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(s.Exists("BBS/OLD.ARC") && s.Exists("BBS/OLD.ZIP"));
    // The next run says what is left to do, and leaves nothing hidden behind.
    out = s.Run("tuck", {"C:\\BBS\\*.ARC"});
    // The same pair of names as in the collision test, but here the ZIP holds the ARC's members,
    // so the message must differ: it tells the user that the ARC can go.
    EXPECT_NE(out.screen.find("C:\\BBS\\OLD.ARC is left as it was: C:\\BBS\\OLD.ZIP holds every member of "
                              "it, but it cannot be deleted; delete it yourself.\n"),
              std::string::npos)
        << out.screen;
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"OLD.ARC", "OLD.ZIP"}));
}

// copy refuses a read-only archive: it is passed over before anything runs,
// and the run goes on.
TEST(TuckRun, ReadOnlyArchiveIsPassedOver) {
    // B.ZIP lies between two archives that are replaced, so the expected text shows both that no
    // command runs for it and that C.ZIP still gets its turn.
    ThreeZips t;
    t.s.ReadOnly("BBS/B.ZIP");
    std::string b = t.s.Content("BBS/B.ZIP");
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"});
    auto after = t.s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                           "C:\\BBS\\B.ZIP is left as it was: it is read-only.\n" +
                           Unpack("C:\\BBS\\C.ZIP") + Pack("C.ZIP") + Copy("C.ZIP", "C:\\BBS\\C.ZIP") + kBell +
                           Report("C:\\BBS\\*.ZIP", {{"A.ZIP", t.before["A.ZIP"], after["A.ZIP"]},
                                                     {"B.ZIP", t.before["B.ZIP"], t.before["B.ZIP"]},
                                                     {"C.ZIP", t.before["C.ZIP"], after["C.ZIP"]}},
                                  true, 2, t.s.ClusterSize()) +
                           "\nC:\\BBS\\B.ZIP is left as it was: it is read-only.\n";
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(t.s.Content("BBS/B.ZIP"), b);
    EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{});
}

// DOS opens the console for CON.ZIP, so a host file of that name is no archive
// of DOS's: it is not catalogued, and the run does not stop at it.
TEST(TuckRun, HostFileOfADeviceNameIsNotSeen) {
    ThreeZips t;
    Sandbox::Shell("cp " + Quote(t.s.Host("BBS/A.ZIP")) + " " + Quote(t.s.Host("BBS/con.zip")));
    const std::string con = t.s.Content("BBS/con.zip");
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"});
    // The host name is in lower case, but the report shows names in capitals, so CON.ZIP is the
    // text to look for.
    EXPECT_EQ(out.screen.find("CON.ZIP"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 3 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_EQ(t.s.Content("BBS/con.zip"), con);
    EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{});
}

// What lies outside the members and the archive comment would be lost by a
// re-pack, and an end record that does not fit exactly may hide more: such an
// archive stays byte for byte, the reason given is true, and the run goes on.
TEST(TuckRun, ArchiveWithMoreThanMembersIsPassedOver) {
    const ziptest::Entry b = ziptest::Stored("B.TXT", kText), in = ziptest::Stored("IN.TXT", "inside");
    // One more than 65536 entries: a 16-bit count holds 65537 as 1, so a reader that trusts it
    // would stop after F0. The comment sits on the last entry, F65536, and is found only when the
    // directory is read to its end.
    std::vector<ziptest::Entry> many(65537);
    for (size_t i = 0; i < many.size(); ++i) many[i].name = "F" + std::to_string(i);
    many.back().comment = "the last";
    // Built from both iterators and not from a C string, because archives contain zero bytes.
    auto text = [](const ziptest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const std::string fixtures = std::string(FIXTURE_DIR) + "/zip/";
    // The first two rows differ in their offsets: zip -A adjusts them to the stub in front, while
    // the MZ row leaves them 2 short, and both stubs must be measured. In the Latin-1 row the byte
    // 0xC9 is an E with acute, but code page 437 has a box corner there, which is why the message
    // shows E2 95 94, that corner in UTF-8.
    struct {
        const char* name;
        std::string make;   // shell commands in BBS that rebuild B.ZIP
        std::string bytes;  // or B.ZIP's bytes
        std::string why;
    } cases[] = {
        {"SelfExtractorStub", "{ head -c 1000 /dev/zero; cat B.ZIP; } > S && mv S B.ZIP && zip -q -A B.ZIP", "",
         "its 1000 bytes in front of the first member (such as a self-extractor's program) would be lost"},
        {"StubNotCounted", "{ printf 'MZ'; cat B.ZIP; } > S && mv S B.ZIP", "",
         "its 2 bytes in front of the first member (such as a self-extractor's program) would be lost"},
        {"BytesAfterTheEnd", "printf 'JUNK' >> B.ZIP", "", "its 4 bytes after the archive would be lost"},
        {"MemberComment",
         "rm B.ZIP && printf 'B.TXT' > B.TXT && printf 'note\\n' | zip -q -c B.ZIP B.TXT && rm B.TXT", "",
         "the comment of its member B.TXT would be lost"},
        {"MemberCommentOfANameWithControlBytes", "",
         text(ziptest::MakeZip({[] {
             ziptest::Entry e = ziptest::Stored("B\r\nC.TXT", "x");
             e.comment = "note";
             return e;
         }()})),
         "the comment of its member B??C.TXT would be lost"},
        {"ByteBeforeTheDirectory", "cp '" + fixtures + "incons-gap-before-cd.zip' B.ZIP", "",
         "its 1 bytes between its records would be lost"},
        {"ByteBeforeTheEndRecord", "cp '" + fixtures + "incons-gap-before-eocd.zip' B.ZIP", "",
         "its end record does not fit it exactly (its central directory does not end where its end record "
         "begins)"},
        {"CutEndRecordOverAnArchive", "",
         text(ziptest::WithArchiveInComment({b}, ziptest::MakeZip({in}), 7)),
         "its end record does not fit it exactly (more than one end record fits it, none exactly)"},
        {"TwoExactEndRecords", "", text(ziptest::WithSecondDirectory({b, b})),
         "it cannot be read (more than one end record fits the file: it reads as more than one archive)"},
        {"MemberCommentPastTheSixteenBitCount", "", text(ziptest::MakeZip(many)),
         "the comment of its member F65536 would be lost"},
        // PKZIP -$ keeps the disk's name as an empty entry; no unpacker writes it.
        {"VolumeLabel", "",
         text(ziptest::MakeZip({[] {
             // 0x08 is the DOS attribute of a volume label. The entry has no content, and without
             // this check its loss would go unnoticed, because the unpacker leaves no file for it.
             ziptest::Entry e = ziptest::Stored("GAMES1", "");
             e.external_attr = 0x08;
             return e;
         }(), b})),
         "its volume label GAMES1 would be lost"},
        // Names that unzip and 7-Zip show in UTF-8, or by a Unix host's bytes,
        // where pkzip's DOS-made archive would show the code page 437 bytes.
        {"Utf8Flag", "cp '" + fixtures + "names-utf8-flag.zip' B.ZIP", "",
         "its member names in UTF-8 (such as CAF\xC3\x89.TXT) would be lost"},
        {"UnicodePathField", "cp '" + fixtures + "names-unicode-path.zip' B.ZIP", "",
         "its member names in UTF-8 (such as STRA\xC3\x9F" "E.TXT) would be lost"},
        {"UnixUtf8Bytes", "cp '" + fixtures + "names-unix-utf8.zip' B.ZIP", "",
         "its member names in UTF-8 (such as K\xC3\x96LN.TXT) would be lost"},
        {"UnixLatin1Bytes", "cp '" + fixtures + "names-unix-latin1.zip' B.ZIP", "",
         "its member names from another system (such as CAF\xE2\x95\x94.TXT) would be lost"},
        {"Utf8FlagOutsideCodePage437", "",
         text(ziptest::MakeZip({[] {
             ziptest::Entry e = ziptest::Stored("\xC5\x81\xC3\x93" "D\xC5\xB9.TXT", kText);  // ŁÓDŹ
             e.flags = 0x0800;
             return e;
         }()})),
         "its member names in UTF-8 (such as ??D?.TXT) would be lost"},
    };
    for (auto& c : cases) {
        ThreeZips t;
        // A row gives either commands or bytes; empty bytes mean that the commands rebuild B.ZIP
        // from the one ThreeZips made.
        if (c.bytes.empty()) Sandbox::Shell("cd " + Quote(t.s.Host("BBS")) + " && " + c.make);
        else t.s.File("BBS/B.ZIP", c.bytes);
        std::string b = t.s.Content("BBS/B.ZIP");
        RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"});
        // Found before anything is unpacked.
        EXPECT_NE(out.screen.find(Copy("A.ZIP", "C:\\BBS\\A.ZIP") + "C:\\BBS\\B.ZIP is left as it was: " + c.why +
                                  ".\n" + Unpack("C:\\BBS\\C.ZIP")),
                  std::string::npos)
            << c.name << "\n" << out.screen;
        EXPECT_NE(out.screen.find(" 2 file(s) replaced"), std::string::npos) << c.name;
        EXPECT_EQ(t.s.Content("BBS/B.ZIP"), b) << c.name;
        EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{}) << c.name;
    }
}

// A code page 437 name from a DOS-made archive, and an ASCII name however it
// is marked, read the same in pkzip's archive: re-packed as any other, and
// unzip and 7-Zip list the same names afterwards.
TEST(TuckRun, NamesThatReadTheSameAreRepacked) {
    ThreeZips t;
    const std::string zip = Quote(t.s.Host("BBS/B.ZIP"));
    Sandbox::Shell("cp '" FIXTURE_DIR "/zip/names-dos-cp437.zip' " + zip);
    const std::string b = t.s.Content("BBS/B.ZIP");
    // Two independent readers list the names, each sorted so that the order of members does not
    // matter. 7z prints the archive's own path first, which tail drops. The UTF-8 locale lets
    // names outside ASCII be printed.
    const std::string list = "export LC_ALL=C.UTF-8; unzip -Z1 " + zip + " | sort && 7z l -slt " + zip +
                             " | sed -n 's/^Path = //p' | tail -n +2 | sort";
    std::string before, after;
    ASSERT_EQ(support::Capture(list, before), 0);
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", t.s.OwnArchivers());
    EXPECT_NE(out.screen.find(" 3 file(s) replaced"), std::string::npos) << out.screen;
    // Equal name lists would also result if nothing had happened, so the bytes must have changed.
    EXPECT_NE(t.s.Content("BBS/B.ZIP"), b);
    ASSERT_EQ(support::Capture(list, after), 0);
    EXPECT_EQ(after, before);
}

TEST(TuckRun, InterpreterThatIgnoresCopyIsCaught) {
    // COMSPEC as a host path: an interpreter that runs programs but never copies,
    // as a file area the user cannot write into looks to tuck. The report, in
    // the file an unattended run leaves, shows no gain and says why.
    ThreeZips t;
    // shift drops the /C, and set -- $1 splits the command line into words, with set -f keeping
    // *.* from being expanded. A copy ends with 0 and does nothing, so tuck cannot learn of it
    // from the exit code; other commands are run as they are.
    t.s.StandIn("lazycmd", "set -f\nshift\nset -- $1\n[ \"$1\" = copy ] && exit 0\nexec \"$@\"\n");
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\A.ZIP", "/R"}, "", "WORK",
                            {{"COMSPEC", t.s.tools() + "/bin/lazycmd"}});
    const std::string why = "C:\\BBS\\A.ZIP is left as it was: the copy to C:\\BBS\\A.ZIP did not arrive; "
                            "nothing was deleted.\n";
    std::string report = Report("C:\\BBS\\A.ZIP /R", {{"A.ZIP", t.before["A.ZIP"], t.before["A.ZIP"]}},
                                true, 0, t.s.ClusterSize()) +
                         "\n" + why;
    // The copy command is written out because the helper would add the "1 file(s) copied" line,
    // which this interpreter does not print. The reason follows at once and comes again after the
    // report, and the run is aborted.
    EXPECT_EQ(MaskFree(out.screen), Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + "copy A.ZIP C:\\BBS\\A.ZIP\n" +
                                        why + Aborted() + report);
    std::string file = t.s.Content("WORK/TUCK.RPT"), fileLf;
    for (char c : file)
        if (c != '\r') fileLf += c;
    EXPECT_EQ(MaskFree(fileLf), report);
    EXPECT_EQ(t.s.Size("BBS/A.ZIP"), t.before["A.ZIP"]);
    EXPECT_EQ(t.s.List("WORK"), (std::vector<std::string>{"A.TXT", "A.ZIP", "TUCK.RPT"}));
}

// Pages of 19 rows; the summary needs the rows up to 12 free, else a new page.
TEST(TuckRun, ReportOnScreenPausesBetweenPages) {
    // 20 archives put one row on the second page. 27 put 8 rows there and the summary still fits
    // below them; 28 put 9 there, and the summary moves to a third page with its own prompt and
    // heading.
    struct {
        int archives;
        std::vector<size_t> pausesBefore;  // row numbers; 0 stands for the summary
    } cases[] = {{20, {20}}, {27, {20}}, {28, {20, 0}}};
    for (auto& c : cases) {
        Sandbox s;
        std::vector<Row> rows;
        std::string cycle;
        for (int i = 1; i <= c.archives; ++i) {
            char name[16];
            // Two digits make the order of names the order of numbers, so rows can be built in the
            // order in which tuck reports them.
            std::snprintf(name, sizeof name, "F%02d.ZIP", i);
            s.Zip(std::string("BBS/") + name, {{"F.TXT", kText.substr(0, size_t(1000 * i))}}, true);
            rows.push_back({name, s.Size(std::string("BBS/") + name), 0});
            cycle += Unpack(std::string("C:\\BBS\\") + name) + Pack(name) +
                     Copy(name, std::string("C:\\BBS\\") + name);
        }
        RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP"});  // the end of input counts as ENTER
        auto after = s.PackedSizes();
        for (auto& r : rows) r.after = after[r.name];
        std::string report = Report("C:\\BBS\\*.ZIP", rows, true, c.archives, s.ClusterSize(), 20);
        if (c.pausesBefore.size() > 1) {
            std::string head = "TUCK Version 1.3 - Processing C:\\BBS\\*.ZIP\n\n"
                               "Filename        before  afterA    diff\n";
            // The search includes the line end before the summary, and + 1 steps past it, so the
            // prompt and the heading go in at the start of the summary line.
            size_t at = report.find("\n " + std::to_string(c.archives) + " file(s)") + 1;
            report.insert(at, "Press ENTER to continue:\n" + head);
        }
        EXPECT_EQ(MaskFree(out.screen), cycle + kBell + report) << c.archives;
    }
}

// An arrow key sends the byte of ESC followed by more. Taken by its first byte it would abort the
// run; the whole sequence must count as another key.
TEST(TuckRun, EscapeSequenceIsNoEscape) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "\033[A");
    EXPECT_EQ(out.screen.find("Aborted"), std::string::npos);
    EXPECT_NE(out.screen.find(" 3 file(s) replaced"), std::string::npos) << out.screen;
}

// Keys typed ahead while an archiver ran all wait at once: an ESC pressed
// twice, or followed by ENTER, is still ESC, and stops at the first archive.
TEST(TuckRun, EscapeTypedAheadWithOtherKeysStillStops) {
    // The second ESC, the ENTER and the CR LF pair wait in the input right behind the first ESC.
    // They must be told apart from a sequence such as the arrow key's, which begins with the same
    // byte.
    for (const char* keys : {"\033\033", "\033\n", "\033\r\n"}) {
        ThreeZips t;
        RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, keys);
        std::string expected = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Aborted();
        // PrintToString shows the control characters as escapes; printed raw they would garble the
        // failure message.
        EXPECT_EQ(MaskFree(out.screen).substr(0, expected.size()), expected) << testing::PrintToString(keys);
        EXPECT_NE(out.screen.find(" 0 file(s) replaced"), std::string::npos) << out.screen;
        EXPECT_EQ(t.s.Size("BBS/A.ZIP"), t.before["A.ZIP"]);
    }
}

// A run started with & from a shell: its standard input is the terminal, and
// its process group is not the terminal's. It may not touch the terminal (the
// kernel would stop it), so it has no keyboard: it runs to its end.
TEST(TuckRun, JobInTheBackgroundOfATerminalRunsToItsEnd) {
    ThreeZips t;
    const std::string screen = t.s.tools() + "/background.screen";
    // The command sets its environment by itself, since this run needs a terminal as standard
    // input and so goes past the sandbox's Run. Screen output goes to a file outside the drive,
    // where it leaves the listings alone and nobody has to read the terminal's master side.
    const std::string cmd = "cd " + Quote(t.s.Host("WORK")) + " && env -i PATH=" + Quote(t.s.tools() + "/bin:/usr/bin:/bin") +
                            " DOS_DRIVES=" + Quote("C=" + t.s.Host("")) + " TZ=UTC STANDIN_ROOT=" + Quote(t.s.Host("")) +
                            " STANDIN_SIZES=" + Quote(t.s.tools() + "/sizes.log") + " " +
                            Quote(Sandbox::Bin() + "/tuck") + " 'C:\\BBS\\*.ZIP' /R > " + Quote(screen) + " 2>&1";
    int master = -1;
    // The child leads a new session with the new terminal as its standard input, and so stands for
    // the shell. Its exit code carries the job's result back to the test.
    pid_t session = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(session, 0);
    if (session == 0) {  // the shell: leads the terminal's session, its group in the foreground
        pid_t job = fork();
        if (job == 0) {
            // Done in the job and again in its parent, because either may run first: the job must
            // be in its own group before it starts tuck, and the parent must be able to signal
            // that group by -job.
            setpgid(0, 0);  // the job's own group, in the background
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(job, job);
        int status = 0;
        // WNOHANG lets the loop look every 50 ms, and WUNTRACED reports a stopped job too. Without
        // it a tuck stopped for touching the terminal would look as if it were still running.
        for (int i = 0; i < 600 && waitpid(job, &status, WNOHANG | WUNTRACED) == 0; ++i) usleep(50000);
        if (!WIFEXITED(status)) {  // stopped by the terminal, or still running: neither is an end
            kill(-job, SIGKILL);  // the whole job, the stopped tuck with it
            _exit(99);
        }
        _exit(WEXITSTATUS(status));
    }
    int status = 0;
    waitpid(session, &status, 0);
    // Closed after the wait, since closing the master side hangs up the terminal and would send a
    // signal to the session while tuck is still at work.
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(screen);
    EXPECT_NE(ReadText(screen).find(" 3 file(s) replaced"), std::string::npos) << ReadText(screen);
    EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
}

// The change of an archive of more clusters than 16 bits count is not wrapped.
TEST(TuckRun, LargeClusterCountsAreWidened) {
    // A signed 16-bit count ends at 32767 clusters, and this archive has a little over 33000. The
    // assertion below makes sure that the change really passes -32768; otherwise the test would
    // prove nothing.
    Sandbox s;
    int64_t cluster = s.ClusterSize();
    // A stored member of zeros just past what 16 bits count in clusters.
    s.Dir("SRC");
    // truncate makes the file of zeros without writing them, and zip -0 stores them unpacked, so
    // the archive is as large as the file. Packed again the zeros nearly vanish, which gives the
    // large change.
    Sandbox::Shell("truncate -s " + std::to_string(33000 * cluster) + " " + Quote(s.Host("SRC/ZEROS.BIN")) +
          " && cd " + Quote(s.Host("SRC")) + " && zip -q -0 -X " + Quote(s.Host("BBS/BIG.ZIP")) +
          " ZEROS.BIN && rm ZEROS.BIN");
    const int64_t big = s.Size("BBS/BIG.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\BIG.ZIP"});
    int64_t packed = s.PackedSizes()["BIG.ZIP"];
    int64_t change = Clusters(packed, cluster) - Clusters(big, cluster);
    ASSERT_LT(change, -32768);
    // A number of 8 digits or more, as the report's 8 columns show it.
    auto cut = [](double v) {
        // Builds the number as BASIC prints a single and keeps its last 8 characters. 135168000
        // becomes 1.351680E+08, loses the trailing zero, and of " 1.35168E+08" the column shows
        // "5168E+08". For the negative number the sign is cut off along with the first digits.
        char single[32];
        std::snprintf(single, sizeof single, "%.6E", v);  // 7 digits, as shown
        std::string mantissa = single, exponent = mantissa.substr(mantissa.find('E'));
        mantissa.resize(mantissa.find('E'));
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
        std::string text = " " + mantissa + exponent;
        return text.substr(text.size() - 8);
    };
    std::string row = "BIG.ZIP       " + cut(double(big)) + Col8(packed) + cut(double(change * cluster)) + "\n";
    EXPECT_NE(out.screen.find(row), std::string::npos) << row << out.screen;
    EXPECT_EQ(s.Size("BBS/BIG.ZIP"), packed);
}

// An archive the unpacker leaves nothing of is passed over: the run goes on,
// and the report keeps its columns even when that archive is the last.
// pkzip gives a name without an extension ".ZIP", so the new archive would
// never be found under the old name and the whole run would be aborted there.
TEST(TuckRun, ArchiveWithoutExtensionIsPassedOver) {
    Sandbox s;
    // Named so that it sorts after B.ZIP: the archive passed over is the last one, and the report
    // must still be complete.
    s.Zip("BBS/NOEXT", {{"a.txt", kText}}, true);
    s.Zip("BBS/B.ZIP", {{"b.txt", kText}}, true);
    const std::string noext = s.Content("BBS/NOEXT");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.*", "/R"}, "", "WORK", s.OwnArchivers());
    const std::string why = "C:\\BBS\\NOEXT is left as it was: its name has no extension, and pkzip "
                            "would give the new archive one.\n";
    EXPECT_EQ(out.screen.find("pkunzip C:\\BBS\\NOEXT"), std::string::npos) << out.screen;
    EXPECT_EQ(out.screen.find("Aborted"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find("        1 file(s) copied\n" + why), std::string::npos) << out.screen;
    const std::string report = s.Content("WORK/TUCK.RPT");
    EXPECT_NE(report.find(" 1 file(s) replaced"), std::string::npos) << report;
    // The reason ends in LF on the screen and in CR LF in the file, so its last character is
    // replaced. The two line ends in front are the blank line between the report and the reasons.
    EXPECT_NE(report.find("\r\n\r\n" + why.substr(0, why.size() - 1) + "\r\n"), std::string::npos) << report;
    EXPECT_EQ(s.Content("BBS/NOEXT"), noext);
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    EXPECT_EQ(s.List("BBS"), (std::vector<std::string>{"B.ZIP", "NOEXT"}));
}

// The first and the last archive yield no files, the middle one is packed as usual. No pack
// command may follow an empty unpack, and the reasons are listed together after the report in the
// order of the archives.
TEST(TuckRun, NothingUnpackedIsPassedOver) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK",
                            {{"PKUNZIP_SKIP", "C:\\BBS\\A.ZIP C:\\BBS\\C.ZIP"}});
    auto after = t.s.PackedSizes();
    std::string expected = Unpack("C:\\BBS\\A.ZIP") + "C:\\BBS\\A.ZIP is left as it was: nothing was unpacked from it.\n" +
                           Unpack("C:\\BBS\\B.ZIP") + Pack("B.ZIP") + Copy("B.ZIP", "C:\\BBS\\B.ZIP") +
                           Unpack("C:\\BBS\\C.ZIP") + "C:\\BBS\\C.ZIP is left as it was: nothing was unpacked from it.\n" +
                           kBell +
                           Report("C:\\BBS\\*.ZIP", {{"A.ZIP", t.before["A.ZIP"], t.before["A.ZIP"]},
                                                     {"B.ZIP", t.before["B.ZIP"], after["B.ZIP"]},
                                                     {"C.ZIP", t.before["C.ZIP"], t.before["C.ZIP"]}},
                                  true, 1, t.s.ClusterSize()) +
                           "\nC:\\BBS\\A.ZIP is left as it was: nothing was unpacked from it.\n"
                           "C:\\BBS\\C.ZIP is left as it was: nothing was unpacked from it.\n";
    EXPECT_EQ(MaskFree(out.screen), expected);
    EXPECT_EQ(t.s.List("WORK"), std::vector<std::string>{});
}

TEST(TuckRun, CommandLineTooLongIsError5) {
    Sandbox s;
    std::string dir = "BBS", dos = "C:\\BBS";
    // Starts at 6 characters and adds 9 a round, which ends at 123. With "pkunzip " in front and
    // "\A.ZIP" behind, the command has 137 characters, more than the 127 bytes of a DOS command
    // tail. The command is still shown before the error.
    while (dos.size() < 120) {
        dir += "/ABCDEFGH";
        dos += "\\ABCDEFGH";
    }
    s.Dir(dir);
    s.Zip(dir + "/A.ZIP", {{"a.txt", "a"}}, true);
    RunOutput out = s.Run("tuck", {dos + "\\*.ZIP"});
    EXPECT_EQ(out.screen, "pkunzip " + dos + "\\A.ZIP\nError 5 at line 120 \n");
}

TEST(TuckRun, InterpreterAndProgramsThatCannotStart) {
    // The first case fails at the first command, when the interpreter itself is not found. In the
    // second the interpreter runs and answers that it knows no such program, and tuck must still
    // end with the same error. Both keep exit code 0.
    struct {
        const char* name;
        std::map<std::string, std::string> env;
        bool removePacker;
        std::string tail;  // after the unpack command
    } cases[] = {
        {"NoSuchComspec", {{"COMSPEC", "C:\\DOS\\COMMAND.COM"}}, false, "Error 5 at line 120 \n"},
        {"NoPacker", {}, true, Pack("A.ZIP") + "Bad command or file name\nError 5 at line 120 \n"},
    };
    for (auto& c : cases) {
        Sandbox s;
        s.Zip("BBS/A.ZIP", {{"a.txt", kText}}, true);
        auto env = c.env;
        if (c.removePacker) {
            s.RemoveStandIn("pkzip");
            env["COMSPEC"] = s.LoneInterpreter();
        }
        RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", env);
        EXPECT_EQ(out.screen, Unpack("C:\\BBS\\A.ZIP") + c.tail) << c.name;
        EXPECT_EQ(out.exitCode, 0) << c.name;
    }
}

TEST(TuckRun, ComspecAsDosPath) {
    Sandbox s;
    s.Dir("DOS");
    // The host file is plain "command", yet COMMAND.COM must lead to it. The same COMSPEC without
    // this file is the NoSuchComspec case, which ends in an error.
    fs::copy_file(Sandbox::Bin() + "/command", s.Host("DOS/command"));
    s.Zip("BBS/A.ZIP", {{"a.txt", kText}}, true);
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", {{"COMSPEC", "C:\\DOS\\COMMAND.COM"}});
    std::string start = Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") + kBell;
    EXPECT_EQ(out.screen.substr(0, start.size()), start);
}

TEST(TuckRun, ReportFileThatCannotBeCreatedIsError75AtLine200) {
    Sandbox s;
    s.Zip("BBS/A.ZIP", {{"a.txt", kText}}, true);
    s.Dir("WORK/TUCK.RPT");  // a directory: the working directory still counts as empty
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"});
    // The archive has already been replaced when the report file fails. No bell is expected, so
    // the file is opened before it sounds.
    EXPECT_EQ(out.screen, Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                              "Error 75 at line 200 \n");
}

// The break comes while B.ZIP is being unpacked. No abort notice, prompt or report follows, unlike
// after an ESC, and C.ZIP is not reached.
TEST(TuckRun, CtrlBreakEndsAtOnce) {
    ThreeZips t;
    RunOutput out = t.s.Run("tuck", {"C:\\BBS\\*.ZIP"}, "", "WORK", {{"BREAK_ON", "C:\\BBS\\B.ZIP"}});
    EXPECT_EQ(out.screen, Unpack("C:\\BBS\\A.ZIP") + Pack("A.ZIP") + Copy("A.ZIP", "C:\\BBS\\A.ZIP") +
                              Unpack("C:\\BBS\\B.ZIP") + "*Break*\n");
    EXPECT_EQ(out.exitCode, 0);
}

}  // namespace
