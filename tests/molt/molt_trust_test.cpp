// molt trusts nothing it has not read: it refuses before anything runs where an
// argument would be cut or a file of the user's written over, and gives a
// source up only when the archive it made holds every member.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../../archivers/lzhsfx/stub.h"
#include "molt_harness.h"
#include "molt_screens.h"

namespace {

using moltest::Drive;
using moltest::Lines;
using moltest::LogLines;
using moltest::Result;
using namespace moltest::screens;

std::string HostOf(std::string dos) {
    for (char& c : dos)
        if (c == '\\') c = '/';
    return dos;
}

// A DOS directory below C:\ of exactly `length` characters, made on the host.
std::string DeepDir(const Drive& drive, size_t length) {
    std::string dos;
    while (dos.size() < length) {
        size_t left = length - dos.size() - (dos.empty() ? 0 : 1);
        if (!dos.empty()) dos += '\\';
        // Never leave a single character for the next level's backslash alone.
        dos += std::string(left < 8 ? left : (left - 8 == 1 ? 7 : 8), 'D');
    }
    drive.Shell("mkdir -p '" + HostOf(dos) + "'");
    return dos;
}

// A red line as molt writes it: past 80 characters it goes on in lines of its
// own, under the text after the time, broken at a blank where there is one.
std::vector<std::string> Red(const std::string& line) {
    std::vector<std::string> lines;
    std::string rest = line, lead;
    while (lead.size() + rest.size() > 80) {
        size_t room = 80 - lead.size(), cut = rest.rfind(' ', room);
        if (cut == std::string::npos || cut == 0) cut = room;
        lines.push_back(lead + rest.substr(0, cut));
        rest = rest.substr(rest.find_first_not_of(' ', cut));
        lead = std::string(11, ' ');
    }
    lines.push_back(lead + rest);
    return lines;
}

// The whole screen and log of a conversion refused before anything ran.
void ExpectRefused(const Drive& drive, const Result& r, const std::string& path, long long size,
                   const std::string& line, const std::string& what) {
    std::vector<std::string> red = Red(line);
    EXPECT_EQ(r.exitCode, 0) << what;
    EXPECT_EQ(r.screen, Lines(kBanner + Begun(path, path, size) + red + kFailEnd)) << what;
    std::string log = drive.Read("MOLT.LOG");
    EXPECT_NE(log.find("\r\n" + LogLines(red) + kFailLog + "\r\n"), std::string::npos) << what << log;
    EXPECT_FALSE(drive.There("LZWORK")) << what;
}

class MoltTrust : public ::testing::Test {
protected:
    Drive drive;
};

// A file of the new archive's name that this conversion did not make stops it
// before the unpack; the file and the source keep every byte.
TEST_F(MoltTrust, NothingOfTheUsersIsWrittenOver) {
    const struct {
        const char* what;
        std::string option;
        std::string file;      // in C:\DL
        std::string members;   // an LZH of these names, else a file of other bytes
        std::string line;
        bool nested = false;   // the ZIP holds SUB/B.TXT, which a flat unpacker writes as B.TXT
        bool spoiled = false;  // the LZH's last member byte is changed: its CRC fails
        std::string own = "the user's own bytes\n";  // the other bytes
        std::string tail = "";  // appended to the LZH
    } cases[] = {
        {"S, the user's program", "S", "T.EXE", "", "File C:\\DL\\T.EXE is present; not written over."},
        {"S, a .COM", "S", "T.COM", "", "File C:\\DL\\T.COM is present; not written over."},
        {"S, an .LZH that would be deleted", "S", "T.LZH", "OTHER.TXT",
         "File C:\\DL\\T.LZH is present; not written over."},
        {"an .LZH that holds a name of the source", "D", "T.LZH", "OTHER.TXT B.TXT",
         "File C:\\DL\\T.LZH already holds B.TXT."},
        {"an .LZH that holds the last part of a name", "", "T.LZH", "B.TXT",
         "File C:\\DL\\T.LZH already holds B.TXT.", true},
        {"an .LZH that does not read", "T", "T.LZH", "",
         "File C:\\DL\\T.LZH left alone; archive is cut short"},
        // The freeze would rewrite it, and the proof could not tell its members kept.
        {"an .LZH with a member that does not decode", "", "T.LZH", "OTHER.TXT",
         "File C:\\DL\\T.LZH left alone; OTHER.TXT: CRC error", false, true},
        // Its first byte 0 is no empty archive: an Amiga program starts so.
        {"a program named .LZH", "", "T.LZH", "", "File C:\\DL\\T.LZH left alone; not an LZH archive",
         false, false, std::string("\0\0\x03\xF3\0\0\0\0 a program", 18)},
        {"an .LZH with bytes after its end", "", "T.LZH", "OTHER.TXT",
         "File C:\\DL\\T.LZH left alone; bytes after its end", false, false, "", "junk data!!!!\n"},
        // The member's name holds an escape sequence, a bell and a line feed: the line stays one line.
        {"an .LZH of a name with control bytes", "", "T.LZH", "",
         "File C:\\DL\\T.LZH left alone; \\TMP\\?]2;MALICIOUS??: unknown method or header", false, false,
         [] {
             std::ifstream in(FIXTURE_DIR "/lzh/badterm.lzh", std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(in), {});
         }()},
    };
    drive.Config();
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        if (c.nested)
            drive.Shell("mkdir -p SRC/SUB && echo b > SRC/SUB/B.TXT && cd SRC && zip -qrX ../DL/T.ZIP SUB && "
                        "cd .. && rm -rf SRC");
        else
            drive.MakeZip("T.ZIP");
        if (c.members.empty()) drive.Write("DL/" + c.file, c.own);
        else drive.MakeLzh(c.file, c.members);
        if (!c.tail.empty()) drive.Write("DL/" + c.file, drive.Read("DL/" + c.file) + c.tail);
        if (c.spoiled)
            drive.Shell("f=DL/" + c.file + "; printf X | dd of=$f bs=1 seek=$(($(stat -c %s $f) - 2)) "
                        "conv=notrunc status=none");
        const std::string source = drive.Read("DL/T.ZIP"), theirs = drive.Read("DL/" + c.file);
        time_t theirTime = drive.MTime("DL/" + c.file);
        Result r = drive.Run({c.option, "C:\\DL\\T.ZIP"});
        ExpectRefused(drive, r, "C:\\DL\\T.ZIP", long(source.size()), "\a09:41 pm - " + c.line, c.what);
        EXPECT_EQ(drive.Read("DL/T.ZIP"), source) << c.what;
        EXPECT_EQ(drive.Read("DL/" + c.file), theirs) << c.what;
        EXPECT_EQ(drive.MTime("DL/" + c.file), theirTime) << c.what;
    }
}

// With S, a source of more files than a self-extracting program takes is
// refused before the unpack: no work directory, no NAME.LZH, the source as it
// was. One file fewer than that is converted.
TEST_F(MoltTrust, SelfExtractorLimitIsMetBeforeTheUnpack) {
    drive.Config();
    for (int count : {LZHSFX_MAX_MEMBERS + 1, LZHSFX_MAX_MEMBERS}) {
        SCOPED_TRACE(count);
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG SRC && mkdir SRC && cd SRC && for i in $(seq " +
                    std::to_string(count) + "); do echo $i > F$i.TXT; done && "
                    "zip -qX ../DL/BIG.ZIP *.TXT && cd .. && rm -rf SRC");
        const std::string source = drive.Read("DL/BIG.ZIP");
        Result r = drive.Run({"S", "C:\\DL\\BIG.ZIP"});
        if (count > LZHSFX_MAX_MEMBERS) {
            ExpectRefused(drive, r, "C:\\DL\\BIG.ZIP", long(source.size()),
                          "\a09:41 pm - A self-extracting program takes at most " +
                              N(LZHSFX_MAX_MEMBERS) + " files; C:\\DL\\BIG.ZIP has " + N(count) + ".",
                          "too many");
            // The count, at the end, is not cut off.
            EXPECT_NE(r.screen.find("\a09:41 pm - A self-extracting program takes at most " + N(LZHSFX_MAX_MEMBERS) +
                                    " files; C:\\DL\\BIG.ZIP\n           has " + N(count) + ".\n"),
                      std::string::npos)
                << r.screen;
            EXPECT_EQ(drive.Read("DL/BIG.ZIP"), source);
            EXPECT_FALSE(drive.There("DL/BIG.LZH"));
            EXPECT_FALSE(drive.There("DL/BIG.EXE"));
        } else {
            EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << r.screen;
            EXPECT_TRUE(drive.There("DL/BIG.EXE"));
            EXPECT_FALSE(drive.There("DL/BIG.ZIP"));
        }
    }
}

// FOO.ARC and FOO.ZIP name one new archive: the first is converted, the
// second stops the run and stays as it was.
TEST_F(MoltTrust, TwoSourcesOfOneName) {
    drive.Config();
    for (std::string option : {"S", "L"}) {
        drive.Shell("rm -rf DL/* LZWORK");
        drive.MakeArc("FOO.ARC");
        drive.MakeZip("FOO.ZIP");
        const std::string arc = drive.Read("DL/FOO.ARC"), zip = drive.Read("DL/FOO.ZIP");
        Result r = drive.Run({option, "C:\\DL\\FOO.*"});
        const std::string made = option == "S" ? "FOO.EXE" : "FOO.LZH";
        std::string line = option == "S" ? "\a09:41 pm - File C:\\DL\\FOO.EXE is present; not written over.\n"
                                         : "\a09:41 pm - File C:\\DL\\FOO.LZH already holds A.TXT.\n";
        EXPECT_NE(r.screen.find(line + Lines(kFailEnd)), std::string::npos) << option << r.screen;
        EXPECT_EQ(drive.There("DL/FOO.ARC") + drive.There("DL/FOO.ZIP"), 1) << option;
        if (drive.There("DL/FOO.ARC")) {
            EXPECT_EQ(drive.Read("DL/FOO.ARC"), arc) << option;
        } else {
            EXPECT_EQ(drive.Read("DL/FOO.ZIP"), zip) << option;
        }
        EXPECT_TRUE(drive.There("DL/" + made)) << option;
        EXPECT_FALSE(drive.There("LZWORK")) << option;
    }
}

// An argument string longer than DOS passes, a program path or a work
// directory too long for DOS: refused before any program runs.
TEST_F(MoltTrust, CommandsThatDoNotFitAreNotRun) {
    const std::string deep = DeepDir(drive, 63);  // the deepest directory DOS names
    const std::string longProgram = "C:\\BIN\\" + std::string(69, 'L') + ".EXE";
    const struct {
        const char* what;
        std::string dir;      // of the source, below C:\ ("" for DL)
        std::string workDir;  // "" for C:\LZWORK
        std::map<int, std::string> settings;
        std::string option;
        std::string line;
    } cases[] = {
        {"unpack", deep, "C:\\" + std::string(57, 'W'), {}, "L",
         "Command too long for DOS (134 characters): C:\\BIN\\PKUNZIP.EXE"},
        {"freeze only", deep, "C:\\" + std::string(48, 'W'), {}, "L",
         "Command too long for DOS (127 characters): C:\\BIN\\LHARC.EXE"},
        {"self-extracting step only", deep, "", {}, "S",
         "Command too long for DOS (139 characters): C:\\BIN\\LHARC.EXE"},
        {"program path of 80", "DL", "", {{1, longProgram}}, "L",
         "Program path too long for DOS: " + longProgram},
        {"work directory of 67", "DL", "C:\\" + std::string(64, 'W'), {}, "L",
         "Directory C:\\" + std::string(64, 'W') + " is too long for DOS."},
    };
    for (const auto& c : cases) {
        std::map<int, std::string> settings = c.settings;
        if (!c.workDir.empty()) settings[4] = c.workDir;
        drive.Config(settings);
        drive.Shell("rm -f DL/* MOLT.LOG");
        drive.MakeZip("T.ZIP");
        drive.Shell("mv DL/T.ZIP '" + HostOf(c.dir) + "/T.ZIP'");
        const std::string host = HostOf(c.dir) + "/T.ZIP", source = drive.Read(host);
        const std::string path = "C:\\" + c.dir + "\\T.ZIP";
        Result r = drive.Run({c.option, path});
        // L keeps no log: the whole screen says it all.
        std::vector<std::string> red = Red("\a09:41 pm - " + c.line);
        std::vector<std::string> begun = Begun(path, path, long(source.size()));
        begun[1] = begun[1].substr(0, 80);
        begun[6] = begun[6].substr(0, 80);
        EXPECT_EQ(r.screen, Lines(kBanner + begun + red + kFailEnd)) << c.what;
        EXPECT_EQ(drive.Read(host), source) << c.what;
        EXPECT_FALSE(drive.There("LZWORK")) << c.what;
    }
}

// A search path whose directory part or whole does not fit is refused before
// the search: a cut one names other files.
TEST_F(MoltTrust, SearchPathsThatDoNotFit) {
    drive.Config();
    const std::string parent = DeepDir(drive, 62);  // "C:\" + 62 + "\" fills ArchiveDir
    drive.Dir(HostOf(parent) + "/HHHHHHHH");
    drive.MakeZip("TEST.ZIP");
    drive.MakeZip("HTEST.ZIP");
    drive.Shell("mv DL/TEST.ZIP '" + HostOf(parent) + "/HHHHHHHH/' && mv DL/HTEST.ZIP '" + HostOf(parent) + "/'");
    const std::string inner = drive.Read(HostOf(parent) + "/HHHHHHHH/TEST.ZIP");
    const std::string outer = drive.Read(HostOf(parent) + "/HTEST.ZIP");
    const std::string tooDeep = "C:\\" + parent + "\\HHHHHHHH\\*.ZIP";
    const std::string tooLong = "C:\\DL\\" + std::string(70, '.') + "\\..\\*.ZIP";
    for (const std::string& path : {tooDeep, tooLong}) {
        drive.Shell("rm -f MOLT.LOG");
        Result r = drive.Run({path});
        std::string search = ("09:41 pm on 05 Dec 1989 - Searching for: " + path).substr(0, 80);
        std::vector<std::string> red = Red("\a09:41 pm - Path too long for DOS: " + path.substr(0, 80));  // as the word was kept
        EXPECT_EQ(r.screen, Lines(kBanner + std::vector<std::string>{kTildes, search} + red + kFailEnd)) << path;
        EXPECT_EQ(drive.Read("MOLT.LOG"), LogLines(kLogHeader + std::vector<std::string>{kTildes, search} + red +
                                                   std::vector<std::string>{kFailLog}))
            << path;
    }
    EXPECT_EQ(drive.Read(HostOf(parent) + "/HHHHHHHH/TEST.ZIP"), inner);
    EXPECT_EQ(drive.Read(HostOf(parent) + "/HTEST.ZIP"), outer);
    EXPECT_FALSE(drive.There(HostOf(parent) + "/HTEST.LZH"));
}

// The screen of a conversion of C:\DL\<name> whose proof fails, from the
// unpack on; `left` are the files that the work directory held.
std::vector<std::string> ProofFailed(const std::string& unpacker, const std::string& name,
                                     const std::string& option, const std::vector<std::string>& left,
                                     const std::string& red) {
    std::string base = "C:\\DL\\" + name.substr(0, name.find('.'));
    std::vector<std::string> s = {"Unarcing file to C:\\LZWORK",
                                  unpacker + "C:\\DL\\" + name + " C:\\LZWORK",
                                  "",
                                  "Freezing file(s) to original directory.",
                                  "[lharc] a " + base + " C:\\LZWORK\\*.*",
                                  ""};
    if (option == "S")
        s = s + std::vector<std::string>{"09:41 pm - Creating self-extracting executable file.",
                                         "[lharc] s " + base + " C:\\DL\\", ""};
    s = s + std::vector<std::string>{"Removing work directory and deleting files in it.", ""};
    for (const std::string& f : left) s.push_back("Deleting C:\\LZWORK\\" + f);
    return s + std::vector<std::string>{"", ""} + Red("\a09:41 pm - " + red) + kFailEnd;
}

// Our own unpackers, with a stand-in that loses or spoils a file after them:
// whatever its exit code said, the source keeps every byte, and neither its
// date nor its deletion follows.
TEST_F(MoltTrust, UnpackerThatLosesAFileKeepsTheSource) {
    const struct {
        const char* what;
        std::string archive, unpacker, variable, option;
        std::map<std::string, std::string> env;
        std::vector<std::string> left;
        std::string red;
    } cases[] = {
        {"PAK, two of three files, exit 1", "T.PAK", "[pak] x ", "STANDIN_PAK_LOSE", "",
         {{"STANDIN_PAK_EXIT", "1"}}, {"B.TXT"}, "File C:\\DL\\T.PAK kept; A.TXT is missing from the new archive"},
        {"ZIP, exit 0", "T.ZIP", "[pkunzip] ", "STANDIN_PKUNZIP_LOSE", "T", {}, {"B.TXT"},
         "File C:\\DL\\T.ZIP kept; A.TXT is missing from the new archive"},
        {"ARC, option S", "T.ARC", "[pkunpak] ", "STANDIN_PKUNPAK_LOSE", "S", {}, {"B.TXT"},
         "File C:\\DL\\T.ARC kept; A.TXT is missing from the new archive"},
        {"ZIP, one byte spoilt", "T.ZIP", "[pkunzip] ", "STANDIN_PKUNZIP_SPOIL", "T", {},
         {"A.TXT", "B.TXT"}, "File C:\\DL\\T.ZIP kept; A.TXT differs in the new archive"},
        // A freeze into the user's T.LZH that does not keep what it held.
        {"ZIP, a freeze that drops the .LZH's own member", "T.ZIP", "[pkunzip] ",
         "STANDIN_LHARC_FRESH", "", {}, {"A.TXT", "B.TXT"},
         "File C:\\DL\\T.ZIP kept; of what C:\\DL\\T.LZH held before, "
         "OTHER.TXT is missing from the new archive"},
    };
    drive.Config();
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        if (c.archive == "T.ZIP") drive.MakeZip(c.archive);
        else drive.MakeArc(c.archive);
        if (c.variable == "STANDIN_LHARC_FRESH") drive.MakeLzh("T.LZH", "OTHER.TXT");
        const std::string source = drive.Read("DL/" + c.archive);
        const time_t sourceTime = drive.MTime("DL/" + c.archive);
        std::map<std::string, std::string> env = c.env;
        env[c.variable] = "1";
        env["STANDIN_OURS"] = "1";
        const std::string path = "C:\\DL\\" + c.archive;
        Result r = drive.Run({c.option, path}, env);
        EXPECT_EQ(r.screen, Lines(kBanner + Begun(path, path, long(source.size())) +
                                  ProofFailed(c.unpacker, c.archive, c.option, c.left, c.red)))
            << c.what;
        const std::string red = LogLines(Red("\a09:41 pm - " + c.red));
        EXPECT_NE(drive.Read("MOLT.LOG").find("\r\n" + red + kFailLog + "\r\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(drive.Read("DL/" + c.archive), source) << c.what;
        EXPECT_EQ(drive.MTime("DL/" + c.archive), sourceTime) << c.what;
        const std::string made = c.option == "S" ? "DL/T.EXE" : "DL/T.LZH";
        EXPECT_TRUE(drive.There(made)) << c.what;
        EXPECT_NE(drive.MTime(made), sourceTime) << c.what;
    }
}

// Where our own codecs cannot read the source, it stays: here a ZIP of a
// method that Debian's unzip reads and ours does not.
TEST_F(MoltTrust, SourceOurCodecsCannotReadStays) {
    drive.Config();
    drive.Shell("mkdir SRC && seq 1 2000 > SRC/NUMBERS.TXT && cd SRC && zip -qX -Z bzip2 ../DL/T.ZIP "
                "NUMBERS.TXT && cd .. && rm -rf SRC");
    const std::string source = drive.Read("DL/T.ZIP");
    ASSERT_FALSE(source.empty());
    Result r = drive.Run({"C:\\DL\\T.ZIP"});
    EXPECT_NE(r.screen.find("\a09:41 pm - File C:\\DL\\T.ZIP kept; it does not read: NUMBERS.TXT: "),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find(Lines(kFailEnd)), std::string::npos);
    EXPECT_EQ(drive.Read("DL/T.ZIP"), source);
    EXPECT_EQ(drive.Members("DL/T.LZH"), "NUMBERS.TXT");
}

// With our own archivers all through, a whole conversion still gives its
// source up, with and without S.
TEST_F(MoltTrust, ProvenConversionDeletesTheSource) {
    drive.Config();
    for (std::string option : {"L", "S"}) {
        for (std::string name : {"T.ZIP", "T.ARC", "T.PAK"}) {
            drive.Shell("rm -rf DL/* LZWORK");
            if (name == "T.ZIP") drive.MakeZip(name);
            else drive.MakeArc(name);
            Result r = drive.Run({option, "T", "C:\\DL\\" + name}, {{"STANDIN_OURS", "1"}});
            const std::string what = option + " " + name;
            EXPECT_NE(r.screen.find("Time Ended         : 09:41 pm\n" + Lines(Done(1))), std::string::npos)
                << what << r.screen;
            EXPECT_FALSE(drive.There("DL/" + name)) << what;
            const std::string made = option == "S" ? "DL/T.EXE" : "DL/T.LZH";
            EXPECT_TRUE(drive.There(made)) << what;
            if (option == "L") {
                EXPECT_EQ(drive.Members(made), "A.TXT B.TXT") << what;
            }
        }
    }
}

// -T.ZIP is a DOS name: searched for in the current directory, it goes to the
// unpackers as it stands, and each takes it for the archive, not an option.
TEST_F(MoltTrust, ASourceNamedLikeAnOptionIsConverted) {
    drive.Config();
    for (std::string name : {"-T.ZIP", "-T.ARC", "-T.PAK"}) {
        drive.Shell("rm -rf DL/* LZWORK ./-T.*");
        const std::string made = name.substr(1);
        if (name == "-T.ZIP") drive.MakeZip(made);
        else drive.MakeArc(made);
        drive.Shell("mv DL/" + made + " ./" + name);
        Result r = drive.Run({"L", name}, {{"STANDIN_OURS", "1"}});
        EXPECT_NE(r.screen.find(Lines(Done(1))), std::string::npos) << name << r.screen;
        EXPECT_FALSE(drive.There(name)) << name;
        EXPECT_EQ(drive.Members("-T.LZH"), "A.TXT B.TXT") << name;
    }
}

// What an LZH cannot hold of a ZIP source keeps the source: the conversion
// is made, proven and counted, a line says why the source stays, and it keeps
// every byte.
TEST_F(MoltTrust, SourceWithMoreThanTheLzhHoldsIsConvertedAndKept) {
    const struct {
        const char* what;
        std::string make;  // shell commands in C:\DL that change T.ZIP
        std::string why;                      // as the log has it, in code page 437
        std::string members = "A.TXT B.TXT";  // what the LZH holds
        std::string shown = "";               // why on the screen, where it is not ASCII
    } cases[] = {
        {"an archive comment", "printf 'Call our board!' | zip -qz T.ZIP", "Its archive comment is not in the LZH."},
        {"a member comment", "printf 'about b\n' | zip -qc T.ZIP B.TXT",
         "The comment of its member B.TXT is not in the LZH."},
        {"a volume label", "cp '" FIXTURE_DIR "/zip/volume-label.zip' T.ZIP", "Its volume label GAMES1 is not in the LZH."},
        {"a self-extractor's program", "{ head -c 1000 /dev/zero; cat T.ZIP; } > S && mv S T.ZIP && zip -qA T.ZIP",
         "Its 1000 bytes in front of the first member are not in the LZH."},
        {"bytes after its end", "printf 'JUNK' >> T.ZIP", "Its 4 bytes after its end are not in the LZH."},
        {"a cut end record", "printf 'a comment' | zip -qz T.ZIP && truncate -s -3 T.ZIP",
         "Its end record does not fit it exactly; it may hold more."},
        // The archive holds test; its comment holds a second archive of TESTFILE.TXT.
        {"an archive in the archive comment", "cp '" FIXTURE_DIR "/zip/zip-in-archive-comment.zip' T.ZIP",
         "Its archive comment is not in the LZH.", "TEST"},
        // lharc stores the DOS names; other readers showed these otherwise.
        {"a name marked as UTF-8", "cp '" FIXTURE_DIR "/zip/names-utf8-flag.zip' T.ZIP",
         "Its UTF-8 names (such as CAF\x90.TXT) are not in the LZH.", "CAF?.TXT",
         "Its UTF-8 names (such as CAF\xC3\x89.TXT) are not in the LZH."},
        {"a Unicode Path field", "cp '" FIXTURE_DIR "/zip/names-unicode-path.zip' T.ZIP",
         "Its UTF-8 names (such as STRA\xE1" "E.TXT) are not in the LZH.", "STRA?E.TXT",
         "Its UTF-8 names (such as STRA\xC3\x9F" "E.TXT) are not in the LZH."},
        {"a Unix packer's UTF-8 bytes", "cp '" FIXTURE_DIR "/zip/names-unix-utf8.zip' T.ZIP",
         "Its UTF-8 names (such as K\x99LN.TXT) are not in the LZH.", "K??LN.TXT",
         "Its UTF-8 names (such as K\xC3\x96LN.TXT) are not in the LZH."},
        {"a Unix packer's Latin-1 bytes", "cp '" FIXTURE_DIR "/zip/names-unix-latin1.zip' T.ZIP",
         "Its names from another system (such as CAF\xC9.TXT) are not in the LZH.", "CAF?.TXT",
         "Its names from another system (such as CAF\xE2\x95\x94.TXT) are not in the LZH."},
    };
    drive.Config();
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        drive.MakeZip("T.ZIP");
        ASSERT_TRUE(drive.Shell("cd DL && " + c.make)) << c.what;
        const std::string source = drive.Read("DL/T.ZIP");
        Result r = drive.Run({"C:\\DL\\T.ZIP"}, {{"STANDIN_OURS", "1"}});
        const std::string kept = "09:41 pm - Keeping original file: C:\\DL\\T.ZIP\n09:41 pm - " +
                                 (c.shown.empty() ? c.why : c.shown) + "\nOriginal File Size : " + std::to_string(source.size()) + " bytes\n";
        EXPECT_NE(r.screen.find(kept), std::string::npos) << c.what << "\n" << r.screen;
        EXPECT_NE(r.screen.find(Lines(Done(1))), std::string::npos) << c.what;
        std::string log = drive.Read("MOLT.LOG");
        for (char& ch : log)
            if (ch == '\r') ch = ' ';
        EXPECT_NE(log.find("09:41 pm - " + c.why), std::string::npos) << c.what << log;
        EXPECT_EQ(drive.Read("DL/T.ZIP"), source) << c.what;
        EXPECT_EQ(drive.Members("DL/T.LZH"), c.members) << c.what;
    }
}

// A code page 437 name from a DOS-made archive, and an ASCII name however it
// is marked, read as lharc stores them: the source goes as any other.
TEST_F(MoltTrust, NamesThatReadTheSameLetTheSourceGo) {
    drive.Config();
    drive.Shell("cp '" FIXTURE_DIR "/zip/names-dos-cp437.zip' DL/T.ZIP");
    Result r = drive.Run({"C:\\DL\\T.ZIP"}, {{"STANDIN_OURS", "1"}});
    EXPECT_NE(r.screen.find("Deleting original file: C:\\DL\\T.ZIP"), std::string::npos) << r.screen;
    EXPECT_FALSE(drive.There("DL/T.ZIP"));
    EXPECT_EQ(drive.Members("DL/T.LZH"), "?BOX.TXT PLAIN.TXT");
}

// An ARC or PAK source holds more than its members when a program stands in
// front of its first header or bytes follow its end marker (PAK's extended
// records, which hold comments): converted, and kept with a line that says
// what the LZH lacks. The same archive without them is still deleted.
TEST_F(MoltTrust, ArcOrPakWithBytesOutsideItsMembersIsConvertedAndKept) {
    const std::string pak = ARC_FIXTURE_DIR "/license.pak";
    const struct {
        const char* what;
        std::string name;
        std::string make;  // shell commands in C:\DL that make it
        std::string why;   // empty: the source is deleted
        std::string members = "A.TXT B.TXT";
    } cases[] = {
        {"an ARC behind a program", "T.ARC", "{ head -c 1000 /dev/zero; cat T.ARC; } > S && mv S T.ARC",
         "Its 1000 bytes in front of the first member are not in the LZH."},
        {"an ARC with bytes after its end", "T.ARC", "printf 'JUNK' >> T.ARC",
         "Its 4 bytes after its end are not in the LZH."},
        {"a PAK with extended records", "T.PAK", "cp '" + pak + "' T.PAK",
         "Its 10 bytes of extended records after its end are not in the LZH.", "LICENSE"},
        {"a clean ARC", "T.ARC", "true", ""},
        // Read as ending after its last member: nothing lies outside.
        {"an ARC without its end marker", "T.ARC", "truncate -s -2 T.ARC", ""},
        {"a clean PAK", "T.PAK", "true", ""},
        {"that PAK without its records", "T.PAK", "head -c -10 '" + pak + "' > T.PAK", "", "LICENSE"},
    };
    drive.Config();
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        drive.MakeArc(c.name);
        ASSERT_TRUE(drive.Shell("cd DL && " + c.make)) << c.what;
        const std::string source = drive.Read("DL/" + c.name);
        Result r = drive.Run({"C:\\DL\\" + c.name}, {{"STANDIN_OURS", "1"}});
        const std::string path = "C:\\DL\\" + c.name;
        const std::string line = c.why.empty() ? "09:41 pm - Deleting original file: " + path + "\n"
                                               : "09:41 pm - Keeping original file: " + path + "\n09:41 pm - " +
                                                     c.why + "\n";
        EXPECT_NE(r.screen.find(line + "Original File Size : " + std::to_string(source.size()) + " bytes\n"),
                  std::string::npos)
            << c.what << "\n" << r.screen;
        EXPECT_NE(r.screen.find(Lines(Done(1))), std::string::npos) << c.what;
        EXPECT_EQ(drive.Members("DL/T.LZH"), c.members) << c.what;
        if (c.why.empty()) {
            EXPECT_FALSE(drive.There("DL/" + c.name)) << c.what;
        } else {
            EXPECT_EQ(drive.Read("DL/" + c.name), source) << c.what;
            std::string log = drive.Read("MOLT.LOG");
            EXPECT_NE(log.find("09:41 pm - " + c.why + "\r\n"), std::string::npos) << c.what << log;
        }
    }
}

// Killed between the freeze and the deletion of its source, a run leaves a
// proven archive; the next run (once the work directory is cleared, as the
// refusal asks) finishes that conversion instead of refusing it for ever.
TEST_F(MoltTrust, AConversionKilledAfterItsFreezeIsFinishedByTheNextRun) {
    drive.Config();
    // With S: killed after the program was made, or before (only the frozen archive there).
    for (std::string option : {"T", "S", "S before"}) {
        SCOPED_TRACE(option);
        drive.Shell("rm -rf DL/* DL/.[!.]* LZWORK MOLT.LOG");
        drive.MakeZip("T.ZIP");
        drive.MakeZip("U.ZIP");
        const bool sfx = option[0] == 'S', before = option == "S before";
        const std::string made = sfx ? "DL/T.EXE" : "DL/T.LZH";
        const std::string killStep = option == "S" ? "s" : "a";
        Result r = drive.Run({option.substr(0, 1), "C:\\DL\\T.ZIP"},
                             {{"STANDIN_LHARC_AFTER", "[ \"$1\" = " + killStep + " ] && kill -KILL $PPID"}});
        ASSERT_TRUE(drive.There(before ? "DL/T.LZH" : made)) << r.screen;
        ASSERT_TRUE(drive.There("DL/T.ZIP"));
        drive.Shell("rm -rf LZWORK");
        r = drive.Run({option.substr(0, 1), "C:\\DL\\*.ZIP"});
        EXPECT_EQ(r.exitCode, 0);
        const std::string line = "\n09:41 pm - C:\\DL\\T." + made.substr(made.size() - 3) +
                                 " holds every member: finishing a stopped run.\n";
        EXPECT_EQ(r.screen.find(line) != std::string::npos, !before) << r.screen;
        EXPECT_EQ(drive.There("DL/T.LZH"), !sfx);
        EXPECT_NE(r.screen.find("2 file(s) converted."), std::string::npos) << r.screen;
        EXPECT_FALSE(drive.There("DL/T.ZIP"));
        EXPECT_FALSE(drive.There("DL/U.ZIP"));
        EXPECT_EQ(drive.Members(made), "A.TXT B.TXT");
        if (!sfx) {
            EXPECT_EQ(drive.MTime("DL/T.LZH"), drive.MTime("DL/U.LZH"));  // T: the source's date
        }
        EXPECT_TRUE(drive.Shell("[ -z \"$(ls -A DL | grep '^\\.')\" ]")) << "a hidden file stays in DL";
    }
}

// A read-only source cannot go: the next run passes it over and goes on
// rather than stopping at the archive it made the first time. The line that
// says so, past 80 characters with a name of eight, goes on below.
TEST_F(MoltTrust, AReadOnlySourceAlreadyConvertedIsPassedOver) {
    drive.Config();
    drive.MakeZip("READONLY.ZIP");
    drive.MakeZip("W.ZIP");
    chmod(drive.Host("DL/READONLY.ZIP").c_str(), 0444);
    Result r = drive.Run({"C:\\DL\\READONLY.ZIP"});
    ASSERT_TRUE(drive.There("DL/READONLY.LZH"));
    r = drive.Run({"C:\\DL\\*.ZIP"});
    const std::vector<std::string> said = {
        "09:41 pm - C:\\DL\\READONLY.ZIP is read-only and already in C:\\DL\\READONLY.LZH;",
        "           passed over."};
    EXPECT_NE(r.screen.find("\n" + Lines(said)), std::string::npos) << r.screen;
    EXPECT_NE(drive.Read("MOLT.LOG").find("\r\n" + LogLines(said)), std::string::npos);
    EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << r.screen;
    EXPECT_TRUE(drive.There("DL/READONLY.ZIP"));
    EXPECT_FALSE(drive.There("DL/W.ZIP"));
}

// Another program writes the archive between molt's look at it and the freeze
// (a second molt converting a source of the same base name, say): LHARC
// refuses, the step fails, and neither that archive nor the source is lost.
TEST_F(MoltTrust, AnArchiveWrittenMeanwhileIsNotReplaced) {
    drive.Config();
    drive.MakeZip("T.ZIP");
    drive.MakeLzh("OTHER.LZH", "A.TXT");
    const std::string other = drive.Read("DL/OTHER.LZH"), source = drive.Read("DL/T.ZIP");
    Result r = drive.Run({"C:\\DL\\T.ZIP"},
                         {{"STANDIN_LHARC_BEFORE", "cp '" + drive.Host("DL/OTHER.LZH") + "' '" +
                                                       drive.Host("DL/T.LZH") + "'"}});
    EXPECT_NE(r.screen.find(moltest::Lines(kFailEnd)), std::string::npos) << r.screen;
    EXPECT_EQ(drive.Read("DL/T.LZH"), other);
    EXPECT_EQ(drive.Read("DL/T.ZIP"), source);
}

}  // namespace
