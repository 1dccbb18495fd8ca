// molt as a user runs it: whole screens and whole logs, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dos_marks.h"
#include "molt_harness.h"
#include "molt_screens.h"

namespace {

using moltest::Drive;
using moltest::Lines;
using moltest::LogLines;
using moltest::Result;
using namespace moltest::screens;

// The screen of a full conversion of one archive without options, after Begun.
std::vector<std::string> Converted(const std::string& unpacker, const std::string& path,
                                   const std::string& base, long long oldSize, long long newSize,
                                   const std::vector<std::string>& deleted) {
    // The blank before the deletion lines closes this block, and the two blanks after them open
    // the next. The screens are compared whole, so the order of these strings is the order in
    // which molt has to write. The caller passes the unpacker's line complete, since the PAK
    // program takes an extra word that the others don't.
    std::vector<std::string> s = {"Unarcing file to C:\\LZWORK",
                                  unpacker,
                                  "",
                                  "Freezing file(s) to original directory.",
                                  "[lharc] a " + base + " C:\\LZWORK\\*.*",
                                  "",
                                  "Removing work directory and deleting files in it.",
                                  ""};
    // The clock reads 09:41 pm in the expected lines, start and end alike, which is what lets
    // whole screens be compared. The saving is the old size less the new one: 900 bytes that
    // become 700 show 200. The difference is signed, so an archive that grew would give a negative
    // number.
    s = s + deleted + std::vector<std::string>{
        "", "",
        "09:41 pm - Deleting original file: " + path,
        "Original File Size : " + N(oldSize) + " bytes",
        "New File Size      : " + N(newSize) + " bytes",
        "Bytes Saved        : " + N(oldSize - newSize) + " bytes",
        "Time Ended         : 09:41 pm"};
    return s;
}

// The two members in the archives that the tests of whole screens convert, in the order in which
// their files leave the work directory. A third member in those archives, or another order, would
// break the comparisons that use this list.
const std::vector<std::string> kDeletedAB = {"Deleting C:\\LZWORK\\A.TXT", "Deleting C:\\LZWORK\\B.TXT"};


// Googletest builds a new fixture for each test, so each gets its own Drive and tests can't see
// each other's files through it. Runs inside one test do share it. That is why the loops below
// clear DL, LZWORK and MOLT.LOG by hand before the next case.
class Molt : public ::testing::Test {
protected:
    Drive drive;
};

// Writes the lines between the banner and the thanks out in full instead of building them with
// Begun, Converted and Done. A mistake shared by those helpers and the other tests would still
// show up here.
TEST_F(Molt, ConvertsOneZipIntoANewLog) {
    drive.Config();
    drive.MakeZip("TEST.ZIP");
    // The size has to be taken before the run, because a successful conversion deletes the source.
    long long oldSize = drive.Size("DL/TEST.ZIP");
    Result r = drive.Run({"C:\\DL\\TEST.ZIP"}, {{"STANDIN_LHARC_JLHA", "1"}});
    // An ASSERT, since the size of the new archive goes into both expected texts below. Without
    // the file the later comparisons would say nothing useful, so the test stops here and prints
    // the screen.
    ASSERT_TRUE(drive.There("DL/TEST.LZH")) << r.screen;
    long long newSize = drive.Size("DL/TEST.LZH");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.screen,
              Lines(kBanner + std::vector<std::string>{
                        kTildes,
                        "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\TEST.ZIP",
                        "",
                        "---",
                        "",
                        "Time Begun         : 09:41 pm",
                        "File Name          : C:\\DL\\TEST.ZIP",
                        "File Size          : " + N(oldSize) + " bytes",
                        "",
                        "Unarcing file to C:\\LZWORK",
                        "[pkunzip] C:\\DL\\TEST.ZIP C:\\LZWORK",
                        "",
                        "Freezing file(s) to original directory.",
                        "[lharc] a C:\\DL\\TEST C:\\LZWORK\\*.*",
                        "",
                        "Removing work directory and deleting files in it.",
                        "",
                        "Deleting C:\\LZWORK\\A.TXT",
                        "Deleting C:\\LZWORK\\B.TXT",
                        "",
                        "",
                        "09:41 pm - Deleting original file: C:\\DL\\TEST.ZIP",
                        "Original File Size : " + N(oldSize) + " bytes",
                        "New File Size      : " + N(newSize) + " bytes",
                        "Bytes Saved        : " + N(oldSize - newSize) + " bytes",
                        "Time Ended         : 09:41 pm",
                        "",
                        "",
                        "09:41 pm - 1 file(s) converted.",
                        "",
                        "Thanks for using Moltmaster!",
                    }));
    // The log is a shorter record than the screen. It has no File Size line, no announcements or
    // command lines of the archivers, no lines for the files removed from the work directory and
    // no closing thanks. What it does share with the screen has the same wording.
    EXPECT_EQ(drive.Read("MOLT.LOG"),
              LogLines(kLogHeader + std::vector<std::string>{
                           kTildes,
                           "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\TEST.ZIP",
                           "",
                           "---",
                           "",
                           "Time Begun         : 09:41 pm",
                           "File Name          : C:\\DL\\TEST.ZIP",
                           "09:41 pm - Deleting original file: C:\\DL\\TEST.ZIP",
                           "Original File Size : " + N(oldSize) + " bytes",
                           "New File Size      : " + N(newSize) + " bytes",
                           "Bytes Saved        : " + N(oldSize - newSize) + " bytes",
                           "Time Ended         : 09:41 pm",
                           "",
                           "09:41 pm - 1 file(s) converted.",
                       }));
    EXPECT_FALSE(drive.There("DL/TEST.ZIP"));
    EXPECT_FALSE(drive.There("LZWORK"));
    // The new archive holds what the old one held.
    EXPECT_TRUE(drive.Shell("lhasa t DL/TEST.LZH >/dev/null && lhasa l DL/TEST.LZH | grep -qi a.txt && "
                            "lhasa l DL/TEST.LZH | grep -qi b.txt"));
}

// Appending to an old log starts at the first Ctrl-Z found in its last 128 bytes, or at its end if
// there is none. The log is compared from its first byte, so both a lost old line and a header
// added a second time would fail.
TEST_F(Molt, ExistingLogGetsNoHeaderAndIsCutAtItsEndMark) {
    drive.Config();
    // The fourth text has 2 + 200 + 2 = 204 bytes, so its last 128 begin at offset 76; the Ctrl-Z
    // at offset 1 lies before them and everything is kept. The fifth has 300 + 1 + 100 = 401 bytes
    // and its last 128 begin at offset 273; the Ctrl-Z at offset 300 is inside, and the log is cut
    // to the 300 letters before it. In the third, the first of several marks counts.
    const struct { const char* what; std::string old, kept; } cases[] = {
        {"plain", "old run\r\n", "old run\r\n"},
        {"Ctrl-Z at the end", "old run\r\n\x1a", "old run\r\n"},
        {"Ctrl-Z, then more", "old run\r\n\x1a\x1arest\x1a", "old run\r\n"},
        {"Ctrl-Z before the last 128 bytes", "a\x1a" + std::string(200, 'b') + "\r\n",
         "a\x1a" + std::string(200, 'b') + "\r\n"},
        {"Ctrl-Z in the last 128 of a long log", std::string(300, 'c') + "\x1a" + std::string(100, 'd'),
         std::string(300, 'c')},
    };
    for (const auto& c : cases) {
        drive.Write("MOLT.LOG", c.old);
        // DL holds no archive, so the run searches, finds nothing and stops. That adds just two
        // lines to the log, which keeps the old part easy to compare. The exit code is 0 even
        // though the run closes with the error line.
        Result r = drive.Run({"C:\\DL\\*.ZIP"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(drive.Read("MOLT.LOG"),
                  c.kept + LogLines({kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\*.ZIP",
                                     kFailLog}))
            << c.what;
    }
}

// The option letters come in both cases and on both sides of the path, so this also shows that
// neither case nor position matters. D drops the deletion step, and T puts the line about time and
// date in its place.
TEST_F(Molt, KeepsSourceAndDateWithOptionsDAndT) {
    drive.Config();
    drive.MakeArc("OLD.ARC");
    long long oldSize = drive.Size("DL/OLD.ARC");
    // The date is read before the run and compared with that of the new archive afterwards.
    // Reading it later would miss a run that changed the source's own date.
    time_t oldTime = drive.MTime("DL/OLD.ARC");
    Result r = drive.Run({"d", "C:\\DL\\*.ARC", "T"});
    ASSERT_TRUE(drive.There("DL/OLD.LZH")) << r.screen;
    long long newSize = drive.Size("DL/OLD.LZH");
    EXPECT_EQ(r.screen,
              Lines(kBanner + Begun("C:\\DL\\*.ARC", "C:\\DL\\OLD.ARC", oldSize) +
                    std::vector<std::string>{
                        "Unarcing file to C:\\LZWORK",
                        "[pkunpak] C:\\DL\\OLD.ARC C:\\LZWORK",
                        "",
                        "Freezing file(s) to original directory.",
                        "[lharc] a C:\\DL\\OLD C:\\LZWORK\\*.*",
                        "",
                        "Removing work directory and deleting files in it.",
                        ""} +
                    kDeletedAB +
                    std::vector<std::string>{
                        "", "",
                        "09:41 pm - Setting file time & date.",
                        "",
                        "Original File Size : " + N(oldSize) + " bytes",
                        "New File Size      : " + N(newSize) + " bytes",
                        "Bytes Saved        : " + N(oldSize - newSize) + " bytes",
                        "Time Ended         : 09:41 pm"} +
                    Done(1)));
    EXPECT_TRUE(drive.There("DL/OLD.ARC"));
    EXPECT_EQ(drive.MTime("DL/OLD.LZH"), oldTime);
    std::string log = drive.Read("MOLT.LOG");
    EXPECT_NE(log.find("File Name          : C:\\DL\\OLD.ARC\r\n09:41 pm - Setting file time & date.\r\n"
                       "Original File Size"),
              std::string::npos)
        << log;
    // Looked for in the log because the screen can't answer the question: there the word also
    // appears for the files cleared from the work directory. The log leaves those lines out, so
    // "Deleting" in it could only mean the source archive.
    EXPECT_EQ(log.find("Deleting"), std::string::npos);
}

// LHARC runs twice here. Its "a" command makes SFX.LZH, then its "s" command makes SFX.EXE from
// that in the folder named with a closing backslash. The .LZH is an intermediate file and must be
// gone at the end. Both commands run before the work directory is cleared.
TEST_F(Molt, SelfExtractingProgramReplacesTheLzh) {
    drive.Config();
    drive.MakeZip("SFX.ZIP");
    long long oldSize = drive.Size("DL/SFX.ZIP");
    Result r = drive.Run({"S", "C:\\DL\\SFX.ZIP"});
    ASSERT_TRUE(drive.There("DL/SFX.EXE")) << r.screen;
    EXPECT_FALSE(drive.There("DL/SFX.LZH"));
    EXPECT_FALSE(drive.There("DL/SFX.ZIP"));
    // The reported new size is that of the .EXE, not of the .LZH it was made from. The program
    // carries its own unpacking code, so the two differ.
    long long newSize = drive.Size("DL/SFX.EXE");
    EXPECT_EQ(r.screen,
              Lines(kBanner + Begun("C:\\DL\\SFX.ZIP", "C:\\DL\\SFX.ZIP", oldSize) +
                    std::vector<std::string>{
                        "Unarcing file to C:\\LZWORK",
                        "[pkunzip] C:\\DL\\SFX.ZIP C:\\LZWORK",
                        "",
                        "Freezing file(s) to original directory.",
                        "[lharc] a C:\\DL\\SFX C:\\LZWORK\\*.*",
                        "",
                        "09:41 pm - Creating self-extracting executable file.",
                        "[lharc] s C:\\DL\\SFX C:\\DL\\",
                        "",
                        "Removing work directory and deleting files in it.",
                        ""} +
                    kDeletedAB +
                    std::vector<std::string>{
                        "", "",
                        "09:41 pm - Deleting original file: C:\\DL\\SFX.ZIP",
                        "Original File Size : " + N(oldSize) + " bytes",
                        "New File Size      : " + N(newSize) + " bytes",
                        "Bytes Saved        : " + N(oldSize - newSize) + " bytes",
                        "Time Ended         : 09:41 pm"} +
                    Done(1)));
    EXPECT_NE(drive.Read("MOLT.LOG").find("File Name          : C:\\DL\\SFX.ZIP\r\n"
                                          "09:41 pm - Creating self-extracting executable file.\r\n"
                                          "09:41 pm - Deleting original file: C:\\DL\\SFX.ZIP\r\n"),
              std::string::npos);
}

TEST_F(Molt, OptionLWritesTheScreenOnly) {
    drive.Config();
    drive.MakeZip("TEST.ZIP");
    Result logged = drive.Run({"D", "C:\\DL\\TEST.ZIP"});
    drive.Shell("rm -f MOLT.LOG DL/TEST.LZH");
    Result quiet = drive.Run({"l", "D", "C:\\DL\\TEST.ZIP"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.screen, logged.screen);
    EXPECT_FALSE(drive.There("MOLT.LOG"));
    EXPECT_TRUE(drive.There("DL/TEST.LZH"));
    // Alone, L leaves no path: nothing is searched for.
    Result alone = drive.Run({"L"});
    // The line still ends in the blank that stands before the path, with nothing after it. L
    // counts as a word, so the run doesn't show the usage text; it goes on to a search that can't
    // find an archive.
    EXPECT_EQ(alone.screen, Lines(kBanner + std::vector<std::string>{
                                                kTildes, "09:41 pm on 05 Dec 1989 - Searching for: "} +
                                  kFailEnd));
    EXPECT_FALSE(drive.There("MOLT.LOG"));
}

// The configuration is needed even to see this text: without MOLT.DAT a run with no words stops at
// that error first, as the next test shows. Showing the usage counts as success and must not
// create a log.
TEST_F(Molt, UsageTextWithoutWords) {
    drive.Config();
    Result r = drive.Run({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.screen,
              Lines(kBanner + std::vector<std::string>{
                                  "Usage: MOLT [D] [T] [S] [L] [C] [path]",
                                  "",
                                  "Examples: MOLT L c:\\dl\\*.*",
                                  "          MOLT c:\\utils\\blah.arc",
                                  "          MOLT D T S c:\\files\\file.zip",
                                  "          MOLT S c:\\*.pak",
                                  "          MOLT C c:\\bbs\\*.zip",
                                  "",
                                  "Where:",
                                  "",
                                  "[D]    means do NOT delete the original file(s)",
                                  "[T]    means to set the .LZH file to the date of the ARC/PAK/ZIP file(s)",
                                  "[S]    means create self-extracting LHARC file(s)",
                                  "[L]    means do NOT create log of files converted",
                                  "[C]    means continue with the next file after one that failed",
                                  "[path] is the path and filename to be converted (can be wildcards)",
                              }));
    EXPECT_FALSE(drive.There("MOLT.LOG"));
}

// Tried without words and with a path, because the check for MOLT.DAT comes before both the usage
// text and the search. The bell character is part of the message. No log may appear, since the run
// stops before it would be opened.
TEST_F(Molt, MissingConfigurationStopsBeforeTheLog) {
    for (auto words : {std::vector<std::string>{}, std::vector<std::string>{"C:\\DL\\*.ZIP"}}) {
        Result r = drive.Run(words);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.screen, Lines(kBanner +
                                  std::vector<std::string>{"\aCan't find configuration file \"MOLT.DAT\""} +
                                  kFailEnd));
        EXPECT_FALSE(drive.There("MOLT.LOG"));
    }
    // Looked up in the current directory only.
    drive.Config();
    // MOLT.DAT now stands in the parent of SUB, so a lookup that climbed to the parent directory
    // would succeed here and the expected message would be absent.
    drive.Dir("SUB");
    Result r = drive.Run({"C:\\DL\\*.ZIP"}, {}, "SUB");
    EXPECT_NE(r.screen.find("Can't find configuration file"), std::string::npos);
}

// Where a run that fails at an exit code stops, and what it writes.
struct CodeCase {
    const char* archive;   // in C:\DL
    const char* variable;  // the stand-in's exit code
    int code;
    // The same lines are expected on the screen and in the log. They include the blank line that
    // separates the message from what precedes it and, for LHARC, the blank line that closes it,
    // so the test adds none of its own around them.
    std::vector<std::string> lines;  // empty: success
};

// The text for LHARC's code 3. The blank before the closing quote of the second message line
// belongs to it, because the comparison is byte for byte.
std::vector<std::string> Lharc3() {
    return {"",
            "\aLHARC ERROR:  Unable to write temporary files into the archive!  Work",
            "              file renamed to 'LHARC.)2(' and original archive ",
            "              deleted.  Try renaming LHARC.)2( as your archive,",
            "              although it might be damaged.",
            ""};
}

// Runs one conversion for each row, with one archiver made to return the given code. The codes sit
// largely at the edges of the tables: for PKUNZIP, 11 and 50 fail while 12 and 49, just inside the
// range between them, don't, and 51 fails while 52 doesn't. A code that no table lists counts as
// success.
TEST_F(Molt, ExitCodeTables) {
    drive.Config();
    const CodeCase cases[] = {
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 1, {"", "\aPKUNZIP ERROR: Warning error (such as failed CRC check)."}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 3, {"", "\aPKUNZIP ERROR: Error in ZIP file!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 11, {"", "\aPKUNZIP ERROR: Insufficient Memory!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 9, {"", "\aPKUNZIP ERROR: File not found!  No ZIP files found!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 10, {"", "\aPKUNZIP ERROR: Bad or illegal parameters specified!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 50, {"", "\aPKUNZIP ERROR: Disk Full!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 51, {"", "\aPKUNZIP ERROR: Unexpected EOF in ZIP file!"}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 12, {}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 49, {}},
        {"T.ZIP", "STANDIN_PKUNZIP_EXIT", 52, {}},
        {"T.ARC", "STANDIN_PKUNPAK_EXIT", 1,
         {"", "\aPKUNPAK/PKUNARC ERROR:", "Bad CRC, file is not an archive, unknown compression method,",
          "can't create a file, squeeze table is invalid or no files", "found to extract!"}},
        {"T.ARC", "STANDIN_PKUNPAK_EXIT", 4, {"", "\aPKUNPAK/PKUNARC ERROR: Can't open archive file!"}},
        {"T.ARC", "STANDIN_PKUNPAK_EXIT", 7, {"", "\aPKUNPAK/PKUNARC ERROR: Disk full!"}},
        {"T.ARC", "STANDIN_PKUNPAK_EXIT", 8, {}},
        {"T.ZIP", "STANDIN_LHARC_EXIT", 1,
         {"", "\aLHARC ERROR:  Process finished with nonexistent file names ignored",
          "              during archiving or CRC error occurred during", "              un-archiving.", ""}},
        {"T.ZIP", "STANDIN_LHARC_EXIT", 2,
         {"", "\aLHARC ERROR:  Process terminated by fatal error; no archive created",
          "              or files moved!", ""}},
        {"T.ARC", "STANDIN_LHARC_EXIT", 3, Lharc3()},
        {"T.ZIP", "STANDIN_LHARC_EXIT", 4, {}},
        {"T.ZIP", "STANDIN_LHARC_EXIT", 255, {}},
    };
    for (const auto& c : cases) {
        // The part before the dot is the name handed to LHARC, which adds its own extension: T.ZIP
        // gives T.
        std::string name = c.archive, base = name.substr(0, name.find('.'));
        // A failed row leaves LZWORK behind, and molt refuses to start on an archive while that
        // directory exists. Without this cleanup the row after a failure would stop for that
        // reason and never reach its own exit code.
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        if (name.find(".ZIP") != std::string::npos) drive.MakeZip(name);
        else drive.MakeArc(name);
        long long oldSize = drive.Size("DL/" + name);
        std::string trace = std::string(c.variable) + "=" + N(c.code) + " for " + name;
        Result r = drive.Run({"C:\\DL\\" + name}, {{c.variable, N(c.code)}});
        EXPECT_EQ(r.exitCode, 0) << trace;
        // For a row without lines the end of the run is enough: the archive was counted as
        // converted and its source deleted, which molt does just when no step failed. The rest of
        // the loop deals with failures.
        if (c.lines.empty()) {
            EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << trace << r.screen;
            EXPECT_FALSE(drive.There("DL/" + name)) << trace;
            continue;
        }
        // Tells which of the two steps fails. If it is LHARC, the unpacker has already succeeded
        // and the screen goes on to the freezing lines before the message; if it is the unpacker,
        // the message follows its command line directly.
        bool packing = std::string(c.variable) == "STANDIN_LHARC_EXIT";
        std::vector<std::string> log = kLogHeader + std::vector<std::string>{
            kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\" + name, "", "---", "",
            "Time Begun         : 09:41 pm", "File Name          : C:\\DL\\" + name};
        // The log goes from the file name straight to the failure's lines, whichever step failed,
        // because neither step announces itself there. It ends with kFailLog where the screen ends
        // with kFailEnd.
        log = log + c.lines + std::vector<std::string>{kFailLog};
        EXPECT_EQ(drive.Read("MOLT.LOG"), LogLines(log)) << trace;
        std::string unpacker = name.find(".ZIP") != std::string::npos ? "[pkunzip] " : "[pkunpak] ";
        std::vector<std::string> screen = kBanner + Begun("C:\\DL\\" + name, "C:\\DL\\" + name, oldSize) +
            std::vector<std::string>{"Unarcing file to C:\\LZWORK",
                                     unpacker + "C:\\DL\\" + name + " C:\\LZWORK"};
        if (packing)
            screen = screen + std::vector<std::string>{"", "Freezing file(s) to original directory.",
                                                       "[lharc] a C:\\DL\\" + base + " C:\\LZWORK\\*.*"};
        // No separate blank line is added here, since the lines of each row start with one.
        screen = screen + c.lines + kFailEnd;
        EXPECT_EQ(r.screen, Lines(screen)) << trace;
        // Nothing is deleted after a failed step; the work directory keeps what was unpacked.
        EXPECT_TRUE(drive.There("DL/" + name)) << trace;
        EXPECT_TRUE(drive.There("LZWORK/A.TXT")) << trace;
    }
}

// On a terminal: error lines in light red, white again after every check.
TEST_F(Molt, ColoursOnATerminal) {
    // The 0 at the start of each sequence resets what was set before, so a change to white also
    // ends the red completely and doesn't depend on the colour that went before it.
    const std::string white = "\x1b[0;1;37;40m", red = "\x1b[0;1;31;40m";
    drive.Config();
    drive.MakeZip("T.ZIP");
    // The last argument asks for a terminal. The tests that leave it out get a screen without
    // colour sequences, which is why they can compare plain text. D keeps T.ZIP for the second run
    // below.
    Result r = drive.Run({"D", "C:\\DL\\T.ZIP"}, {}, "", "", true);
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix: white has to be set before the first character of the banner.
    EXPECT_EQ(r.screen.rfind(white + "Moltmaster v1.5 [12/89]", 0), 0u) << r.screen;
    // Each of the two checks (unpacker, LHARC) switches to red and back at once.
    std::string check = red + white;
    // A check that finds no failure still changes the colour but writes nothing in between, so red
    // and white stand directly next to each other. The second search starts one past the first hit
    // and so can't find the same pair again.
    size_t first = r.screen.find(check);
    ASSERT_NE(first, std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find(check, first + 1), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos);

    drive.Shell("rm DL/T.LZH");
    // Code 2 gives the same text as code 3 in the table test. On a terminal the lines end with CR
    // LF, while the plain screens have a bare LF. White must be back before the closing error
    // line, so that just the archiver's message is red.
    r = drive.Run({"C:\\DL\\T.ZIP"}, {{"STANDIN_PKUNZIP_EXIT", "2"}}, "", "", true);
    EXPECT_NE(r.screen.find(red + "\r\n\aPKUNZIP ERROR: Error in ZIP file!\r\n" + white + "\r\n"
                            "09:41 pm - Error of some sort; no more work to be done!\r\n"),
              std::string::npos)
        << r.screen;
    drive.Shell("rm -f MOLT.DAT");
    r = drive.Run({}, {}, "", "", true);
    EXPECT_NE(r.screen.find(red + "\aCan't find configuration file \"MOLT.DAT\"\r\n" + white), std::string::npos)
        << r.screen;
}

// With any of these codes the conversion has to run to its end and no error text may show. The
// other unpackers would fail at several of the same values, so this guards against a PAK archive
// being judged by the wrong table.
TEST_F(Molt, NoCodeOfThePakUnpackerIsAFailure) {
    drive.Config();
    drive.MakeArc("P.PAK");
    // Every code is checked against the tables in the unit tests; here a success
    // code, a failure code of the other unpackers, one of LHARC's and one in no table.
    for (int code : {0, 1, 3, 51, 200}) {
        // D keeps the source.
        drive.Shell("rm -f DL/P.LZH");
        Result r = drive.Run({"D", "C:\\DL\\P.PAK"}, {{"STANDIN_PAK_EXIT", N(code)}});
        // The PAK program gets the command letter x before the path, unlike PKUNZIP and PKUNPAK.
        // Finding the line first proves that this program ran at all; otherwise the absence of an
        // error below would mean little.
        ASSERT_NE(r.screen.find("[pak] x C:\\DL\\P.PAK C:\\LZWORK\n"), std::string::npos) << code;
        ASSERT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << code << r.screen;
        ASSERT_EQ(r.screen.find("ERROR"), std::string::npos) << code << r.screen;
    }
    // The new archive is removed at the start of every round, so this looks at the result of the
    // last one, code 200.
    EXPECT_TRUE(drive.There("DL/P.LZH"));
}

// One search with *.* converts all three kinds of archive, each with its own unpacker, and counts
// them together. README.TXT and D.ZIP.BAK lie in the same folder but get no block on the screen
// and aren't counted. The pattern is typed in lower case and shown in capitals.
TEST_F(Molt, SeveralArchivesInOneSearch) {
    drive.Config();
    drive.MakeZip("A.ZIP");
    drive.MakeArc("B.ARC");
    drive.MakeArc("C.PAK");
    drive.Write("DL/README.TXT", "skipped");
    drive.Write("DL/D.ZIP.BAK", "not an 8.3 name");
    long long a = drive.Size("DL/A.ZIP"), b = drive.Size("DL/B.ARC"), c = drive.Size("DL/C.PAK");
    drive.Dir("RUN");
    drive.Config();
    // The run starts in RUN, and molt looks for MOLT.DAT in its current directory alone. The log
    // is written there too, as the last line of this test checks.
    drive.Shell("cp MOLT.DAT RUN/");
    Result r = drive.Run({"..\\dl\\*.*"}, {}, "RUN");
    ASSERT_TRUE(drive.There("DL/A.LZH") && drive.There("DL/B.LZH") && drive.There("DL/C.LZH"))
        << r.screen;
    long long na = drive.Size("DL/A.LZH"), nb = drive.Size("DL/B.LZH"), nc = drive.Size("DL/C.LZH");
    // Builds the expected lines of one archive, from the separator to the end time. The argument
    // pak is the "x " that goes before the path for the PAK program and is empty for the others.
    auto block = [&](const std::string& name, const std::string& tool, const std::string& pak,
                     long long o, long long n) {
        // Taking one character as the base works because these archives have names of a single
        // letter. A longer name would need the cut at the dot that the table test uses.
        std::string path = "..\\DL\\" + name, base = "..\\DL\\" + name.substr(0, 1);
        return std::vector<std::string>{"", "---", "", "Time Begun         : 09:41 pm",
                                        "File Name          : " + path,
                                        "File Size          : " + N(o) + " bytes", ""} +
               Converted("[" + tool + "] " + pak + path + " C:\\LZWORK", path, base, o, n, kDeletedAB);
    };
    // The blocks have to follow in the order A, B, C. Done comes once, after the last archive,
    // with the count of all three.
    EXPECT_EQ(r.screen,
              Lines(kBanner +
                    std::vector<std::string>{kTildes, "09:41 pm on 05 Dec 1989 - Searching for: ..\\DL\\*.*"} +
                    block("A.ZIP", "pkunzip", "", a, na) + block("B.ARC", "pkunpak", "", b, nb) +
                    block("C.PAK", "pak", "x ", c, nc) + Done(3)));
    EXPECT_TRUE(drive.There("DL/README.TXT"));
    EXPECT_TRUE(drive.There("RUN/MOLT.LOG"));
}

// Every case stops before an unpacker starts, so the source must survive and the error line has to
// appear on the screen and in the log alike. The screen ends there with the usual error ending.
TEST_F(Molt, WorkDirectoryAlreadyPresent) {
    // Four cases expect the line that says the directory is present, although it really exists in
    // just the first. Molt gives the same message for these other names that it can't make. The
    // empty name has a message of its own, because there would be no directory to show in it.
    const struct {
        const char* what;
        std::string workDir;
        bool makeIt;
        // The cases that leave this out get an empty string, which the loop below takes as the
        // sign to build the "is present" line from workDir exactly as configured, with its closing
        // backslash or blank.
        std::string line = "";  // other than the "is present" line
    } cases[] = {
        {"present", "C:\\LZWORK", true},
        {"trailing backslash", "C:\\LZWORK\\", false},
        {"empty", "", false, "\a09:41 pm - MOLT.DAT names no work directory in line 12 (lines end with CR LF)."},
        {"parent missing", "C:\\NO\\WORK", false},
        // A blank that ends line 12: no folder DOS cannot name is left behind.
        {"trailing blank", "C:\\LZWORK ", false},
    };
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        // Key 4 is the setting that names the work directory. The file is written anew for each
        // case, so no value is carried over from the one before.
        drive.Config({{4, c.workDir}});
        if (c.makeIt) drive.Dir("LZWORK");
        drive.MakeZip("T.ZIP");
        long long oldSize = drive.Size("DL/T.ZIP");
        Result r = drive.Run({"C:\\DL\\T.ZIP"});
        std::string line = c.line.empty() ? "\a09:41 pm - Directory " + c.workDir + " is present. Please remove it."
                                          : c.line;
        EXPECT_EQ(r.screen, Lines(kBanner + Begun("C:\\DL\\T.ZIP", "C:\\DL\\T.ZIP", oldSize) +
                                  std::vector<std::string>{line} + kFailEnd))
            << c.what;
        EXPECT_EQ(drive.Read("MOLT.LOG"),
                  LogLines(kLogHeader + std::vector<std::string>{
                                            kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\T.ZIP",
                                            "", "---", "", "Time Begun         : 09:41 pm",
                                            "File Name          : C:\\DL\\T.ZIP", line, kFailLog}))
            << c.what;
        EXPECT_TRUE(drive.There("DL/T.ZIP")) << c.what;
        EXPECT_FALSE(drive.There("LZWORK ")) << c.what;
    }
}

// The first archive converts normally, but its unpacker leaves a hidden file that the cleanup
// doesn't remove, so LZWORK stays. The failure shows up one archive later, when molt finds the
// directory in its way: A.PAK has its .LZH by then, while B.PAK is untouched and the run ends.
TEST_F(Molt, HiddenFileLeftByAnUnpackerStopsTheNextArchive) {
    drive.Config();
    drive.MakeArc("A.PAK");
    drive.MakeArc("B.PAK");
    Result r = drive.Run({"C:\\DL\\*.PAK"}, {{"STANDIN_PAK_HIDDEN", "1"}});
    EXPECT_TRUE(drive.There("DL/A.LZH"));
    EXPECT_TRUE(drive.There("DL/B.PAK"));
    EXPECT_FALSE(drive.There("DL/B.LZH"));
    EXPECT_TRUE(drive.There("LZWORK/.hidden"));
    EXPECT_NE(r.screen.find("\a09:41 pm - Directory C:\\LZWORK is present. Please remove it.\n" +
                            Lines(kFailEnd)),
              std::string::npos)
        << r.screen;
}

// Key 1 is the program for ZIP archives. When it can't be started the screen has no command line
// of it and no message of its own, just the announcement and the error ending. The work directory
// was made before the attempt, so it stays, empty of members.
TEST_F(Molt, UnpackerThatCannotBeStarted) {
    drive.Config({{1, "C:\\BIN\\NOSUCH.EXE"}});
    drive.MakeZip("T.ZIP");
    long long oldSize = drive.Size("DL/T.ZIP");
    Result r = drive.Run({"C:\\DL\\T.ZIP"});
    EXPECT_EQ(r.screen, Lines(kBanner + Begun("C:\\DL\\T.ZIP", "C:\\DL\\T.ZIP", oldSize) +
                              std::vector<std::string>{"Unarcing file to C:\\LZWORK"} + kFailEnd));
    EXPECT_TRUE(drive.There("LZWORK"));
    EXPECT_TRUE(drive.There("DL/T.ZIP"));
}

// LHARC that starts nothing, or reports success and makes nothing: an older
// ".LZH" of the new name is not taken for the new archive.
TEST_F(Molt, NoNewArchiveMeansOpenFailure) {
    // The words also choose the checks. T is given where an older .LZH exists, since a molt that
    // took that file for its result would change its date. S has to be the first word of its rows,
    // because the loop looks for it there.
    const struct {
        const char* what;
        bool olderLzh;
        bool missingLharc;
        std::vector<std::string> words;
    } cases[] = {
        {"cannot be started", false, true, {"C:\\DL\\T.ZIP"}},
        {"cannot be started, older .LZH", true, true, {"T", "C:\\DL\\T.ZIP"}},
        {"makes nothing, older .LZH", true, false, {"C:\\DL\\T.ZIP", "t"}},
        {"cannot be started, option S", false, true, {"S", "C:\\DL\\T.ZIP"}},
        {"makes nothing, option S", false, false, {"S", "C:\\DL\\T.ZIP"}},
    };
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        // Key 3 is LHARC. A path that leads to no program stands for the case that can't be
        // started; an empty map leaves the usual settings.
        drive.Config(c.missingLharc ? std::map<int, std::string>{{3, "C:\\BIN\\NOLHARC.EXE"}}
                                    : std::map<int, std::string>{});
        drive.MakeZip("T.ZIP");
        if (c.olderLzh) {
            drive.MakeLzh("T.LZH", "OTHER.TXT");
            // The date is far from the present, so that the file being rewritten or given the date
            // of T.ZIP would show in the comparison at the end.
            drive.Touch("DL/T.LZH", "1995-01-01 00:00:00");
        }
        // For rows without an older .LZH these two values have no use; they are compared only
        // where olderLzh is set.
        const std::string older = drive.Read("DL/T.LZH");
        time_t olderTime = drive.MTime("DL/T.LZH");
        long long oldSize = drive.Size("DL/T.ZIP");
        bool selfExtract = c.words[0] == "S";
        // The setting is passed in every row. Where LHARC can't be started there is no program to
        // read it, so it changes nothing there.
        Result r = drive.Run(c.words, {{"STANDIN_LHARC_NOOP", "1"}});
        std::vector<std::string> screen = kBanner + Begun("C:\\DL\\T.ZIP", "C:\\DL\\T.ZIP", oldSize) +
            std::vector<std::string>{"Unarcing file to C:\\LZWORK", "[pkunzip] C:\\DL\\T.ZIP C:\\LZWORK", "",
                                     "Freezing file(s) to original directory."};
        // The command line in brackets comes from the program itself, so it is missing when LHARC
        // couldn't be started.
        if (!c.missingLharc) screen.push_back("[lharc] a C:\\DL\\T C:\\LZWORK\\*.*");
        screen.push_back("");
        // The step for the program is announced, but no second LHARC command line follows, even in
        // the row where LHARC does start: without a new archive there is nothing to make a program
        // from.
        if (selfExtract)
            screen = screen + std::vector<std::string>{"09:41 pm - Creating self-extracting executable file.", ""};
        // This failure is noticed later than one at an exit code. The work directory is cleared
        // first, and only then does molt find that it can't open the new archive. So LZWORK must
        // be gone here, while a failed exit code leaves it standing.
        screen = screen + std::vector<std::string>{"Removing work directory and deleting files in it.", ""} +
                 kDeletedAB + std::vector<std::string>{"", "\aError opening LHARC file!", ""} + kFailEnd;
        EXPECT_EQ(r.screen, Lines(screen)) << c.what;
        std::vector<std::string> log = kLogHeader + std::vector<std::string>{
            kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\T.ZIP", "", "---", "",
            "Time Begun         : 09:41 pm", "File Name          : C:\\DL\\T.ZIP"};
        if (selfExtract) log.push_back("09:41 pm - Creating self-extracting executable file.");
        log = log + std::vector<std::string>{"\aError opening LHARC file!", kFailLog};
        EXPECT_EQ(drive.Read("MOLT.LOG"), LogLines(log)) << c.what;
        EXPECT_TRUE(drive.There("DL/T.ZIP")) << c.what;
        EXPECT_FALSE(drive.There("LZWORK")) << c.what;
        EXPECT_FALSE(drive.There("DL/T.EXE")) << c.what;
        if (c.olderLzh) {
            EXPECT_EQ(drive.Read("DL/T.LZH"), older) << c.what;
            EXPECT_EQ(drive.MTime("DL/T.LZH"), olderTime) << c.what;
        }
    }
}

// The counterpart of the test above. Here the freeze does change the .LZH that was already there,
// so it counts as the result and the source may go. The new members join OTHER.TXT instead of
// replacing it.
TEST_F(Molt, OlderLzhThatTheFreezeUpdatesIsTheNewArchive) {
    drive.Config();
    drive.MakeZip("T.ZIP");
    drive.MakeLzh("T.LZH", "OTHER.TXT");
    Result r = drive.Run({"C:\\DL\\T.ZIP"});
    EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << r.screen;
    EXPECT_EQ(drive.Members("DL/T.LZH"), "A.TXT B.TXT OTHER.TXT");
    EXPECT_FALSE(drive.There("DL/T.ZIP"));
}

// A program killed by a signal has no exit code of its own to look up, so this failure gets its
// own message and the number of the signal. From there it behaves like a failing code: the source
// and the unpacked files stay, and the run stops.
TEST_F(Molt, ProgramEndedBySignalIsAFailedStep) {
    drive.Config();
    drive.MakeZip("T.ZIP");
    Result r = drive.Run({"T", "C:\\DL\\T.ZIP"}, {{"STANDIN_LHARC_SIGNAL", "1"}});
    EXPECT_NE(r.screen.find("[lharc] a C:\\DL\\T C:\\LZWORK\\*.*\n\n"
                            "\aARCHIVER BROKEN OFF: ended by signal 9; step not finished!\n" +
                            Lines(kFailEnd)),
              std::string::npos)
        << r.screen;
    EXPECT_TRUE(drive.There("DL/T.ZIP"));
    EXPECT_TRUE(drive.There("LZWORK/A.TXT"));
    EXPECT_NE(drive.Read("MOLT.LOG").find("\r\n\r\n\aARCHIVER BROKEN OFF: ended by signal 9; step not "
                                          "finished!\r\n" + kFailLog + "\r\n"),
              std::string::npos);
}

// A break differs from a failed step: molt writes neither its error ending nor its thanks, on the
// screen or in the log. The conversion was cut short in the unpacking, so the source has to remain
// and no new archive may exist.
TEST_F(Molt, CtrlBreakEndsTheRunAtOnce) {
    drive.Config();
    drive.MakeZip("T.ZIP");
    Result r = drive.Run({"C:\\DL\\T.ZIP"}, {{"STANDIN_PKUNZIP_BREAK", "1"}});
    EXPECT_NE(r.screen.find("[pkunzip] C:\\DL\\T.ZIP C:\\LZWORK\n*Break*\n"), std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("Thanks"), std::string::npos);
    EXPECT_TRUE(drive.There("DL/T.ZIP"));
    EXPECT_FALSE(drive.There("DL/T.LZH"));
    EXPECT_EQ(drive.Read("MOLT.LOG").find("Error of some sort"), std::string::npos);
}

// Lines that molt writes are cut at 80 characters, while the archivers must still get the full
// path. A cut path handed to them would name another file or none.
TEST_F(Molt, LongPathIsCutAtEightyInTheLog) {
    drive.Config();
    // C:\ + 63 characters of directories + \ : the longest directory DOS holds.
    std::string dirs = "DIRECTO1\\DIRECTO2\\DIRECTO3\\DIRECTO4\\DIRECTO5\\DIRECTO6\\DIRECT.7X";
    ASSERT_EQ(dirs.size(), 63u);
    std::string host = dirs;
    // The same folders as the host names them, since the shell commands below work on the host's
    // side of the drive.
    for (char& ch : host)
        if (ch == '\\') ch = '/';
    drive.Shell("mkdir -p '" + host + "'");
    drive.MakeZip("LONGNAME.ZIP");
    drive.Shell("mv DL/LONGNAME.ZIP '" + host + "/'");
    std::string path = "C:\\" + dirs + "\\LONGNAME.ZIP";  // 79 characters
    ASSERT_EQ(path.size(), 79u);
    long long oldSize = drive.Size(host + "/LONGNAME.ZIP");
    Result r = drive.Run({"C:\\" + dirs + "\\*.zip"});
    ASSERT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << r.screen;
    // The label takes 21 characters, so 59 of the path's 79 remain. The deletion line starts with
    // 35 characters and keeps 45 of the path, and the search line starts with 41 and keeps 39.
    // These cuts hold on the screen as well, as the check of the File Name line there shows.
    std::string fileName = ("File Name          : " + path).substr(0, 80);
    std::string deleting = ("09:41 pm - Deleting original file: " + path).substr(0, 80);
    std::string search = ("09:41 pm on 05 Dec 1989 - Searching for: C:\\" + dirs + "\\*.ZIP").substr(0, 80);
    std::string log = drive.Read("MOLT.LOG");
    EXPECT_NE(log.find("\r\n" + search + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n" + fileName + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n" + deleting + "\r\n"), std::string::npos) << log;
    EXPECT_NE(r.screen.find("\n" + fileName + "\n" + "File Size          : " + N(oldSize) + " bytes\n"),
              std::string::npos)
        << r.screen;
    // The programs get the whole path.
    EXPECT_NE(r.screen.find("[pkunzip] " + path + " C:\\LZWORK\n"), std::string::npos);
    EXPECT_TRUE(drive.There(host + "/LONGNAME.LZH"));
}

// Our lharc leaves an archive it cannot write as it was: the run stops on
// LHARC's "no archive created" lines, never on those that say the original
// archive was deleted.
TEST_F(Molt, AnLzhThatCannotBeWrittenStopsOnLharcsFatalError) {
    // The source and the older .LZH are both read before the run and compared afterwards, so a
    // partly written archive would be noticed even if its size stayed the same.
    drive.Config();
    drive.MakeZip("T.ZIP");
    drive.MakeLzh("T.LZH", "OLD.TXT");
    chmod(drive.Host("DL/T.LZH").c_str(), 0444);
    const std::string zip = drive.Read("DL/T.ZIP"), lzh = drive.Read("DL/T.LZH");
    Result r = drive.Run({"C:\\DL\\T.ZIP"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string lines = Lines({"", "\aLHARC ERROR:  Process terminated by fatal error; no archive created",
                                     "              or files moved!", ""}) + Lines(kFailEnd);
    // Stops the test if the screen is shorter than the expected ending. The subtraction in the
    // next line is unsigned: it would wrap round to a huge position, and substr would throw.
    ASSERT_GE(r.screen.size(), lines.size()) << r.screen;
    EXPECT_EQ(r.screen.substr(r.screen.size() - lines.size()), lines) << r.screen;
    EXPECT_EQ(drive.Read("DL/T.ZIP"), zip);
    EXPECT_EQ(drive.Read("DL/T.LZH"), lzh);
}

TEST_F(Molt, ReadOnlySourceArchive) {
    drive.Config();
    drive.MakeZip("RO.ZIP");
    chmod(drive.Host("DL/RO.ZIP").c_str(), 0444);
    // With T the source is opened for writing to read its date: a fatal failure.
    Result r = drive.Run({"T", "C:\\DL\\RO.ZIP"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.screen, Lines(kBanner + std::vector<std::string>{
                                            kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\RO.ZIP",
                                            "Runtime error 005 at ConvertArchive step 2."}));
    EXPECT_EQ(drive.Read("MOLT.LOG"),
              LogLines(kLogHeader + std::vector<std::string>{
                                        kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\RO.ZIP"}));
    EXPECT_FALSE(drive.There("DL/RO.LZH"));
    // Without T it is converted, and a line says why it could not be deleted.
    r = drive.Run({"C:\\DL\\RO.ZIP"});
    const std::string kept = "\a09:41 pm - File C:\\DL\\RO.ZIP could not be deleted: it is read-only";
    EXPECT_NE(r.screen.find("09:41 pm - Deleting original file: C:\\DL\\RO.ZIP\n" + kept +
                            "\nOriginal File Size"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(drive.Read("MOLT.LOG").find("RO.ZIP\r\n" + kept + "\r\nOriginal File Size"),
              std::string::npos);
    EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos);
    EXPECT_TRUE(drive.There("DL/RO.ZIP"));
    EXPECT_TRUE(drive.There("DL/RO.LZH"));
}

// A folder molt may not write (the user's mode, not root's reach): each archive
// there fails as a step does, what was unpacked goes, and with C the run goes
// on; the next run meets no work directory in its way.
TEST_F(Molt, AnArchiveInAFolderThatCannotBeWrittenFails) {
    // Root may write into a folder whatever its mode says, so the case can't arise while molt runs
    // as root. Where the change of user isn't possible the test is skipped, since it would fail
    // for the wrong reason.
    if (!drive.RunAsNobody()) GTEST_SKIP() << "cannot run molt as the user nobody here";
    drive.Config();
    drive.Dir("RO");
    const std::string line = "\a09:41 pm - File C:\\RO\\";
    const std::string why = " kept; its folder cannot be written: access denied\n";
    for (const std::string name : {"A.ZIP", "B.ZIP"}) {
        drive.Pack("zip -qX", name);
        drive.Shell("mv DL/" + name + " RO/");
    }
    if (geteuid() == 0) drive.Shell("chown -R nobody: RO");
    // Taking away the right to write has to come after the archives were moved in, because a move
    // changes the folder too. The files stay readable, so molt can still unpack them.
    chmod(drive.Host("RO").c_str(), 0555);
    const std::string a = drive.Read("RO/A.ZIP"), b = drive.Read("RO/B.ZIP");
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> failed;  // the archives whose line shows
        std::vector<std::string> end;
    } cases[] = {
        {{"C:\\RO\\*.ZIP"}, {"A.ZIP"}, kFailEnd},
        {{"C", "C:\\RO\\*.ZIP"},
         {"A.ZIP", "B.ZIP"},
         {"", "", "09:41 pm - 0 file(s) converted.", "09:41 pm - 2 file(s) failed and left as they were.",
          "", "Thanks for using Moltmaster!"}},
    };
    // Two passes over two sets of words make four runs on the same folder, without any cleanup
    // between them. That works because a failure of this kind removes LZWORK, in contrast to a
    // failing exit code without C.
    for (int pass = 0; pass < 2; ++pass) {  // twice: nothing of the first run is in the way
        for (const auto& c : cases) {
            Result r = drive.Run(c.words);
            EXPECT_EQ(r.exitCode, 0) << r.screen;
            for (const std::string& name : c.failed)
                EXPECT_NE(r.screen.find(line + name + why), std::string::npos) << name << r.screen;
            // This message would mean that an earlier run or an earlier archive had left its work
            // directory behind.
            EXPECT_EQ(r.screen.find("is present"), std::string::npos) << r.screen;
            EXPECT_EQ(r.screen.find("Runtime error"), std::string::npos) << r.screen;
            const std::string end = Lines(c.end);
            ASSERT_GE(r.screen.size(), end.size());
            EXPECT_EQ(r.screen.substr(r.screen.size() - end.size()), end) << r.screen;
            EXPECT_FALSE(drive.There("LZWORK"));
            EXPECT_EQ(drive.Read("RO/A.ZIP"), a);
            EXPECT_EQ(drive.Read("RO/B.ZIP"), b);
            EXPECT_FALSE(drive.There("RO/A.LZH") || drive.There("RO/B.LZH"));
        }
    }
}

TEST_F(Molt, WordsAndOptions) {
    drive.Config();
    drive.MakeZip("T.ZIP");
    // Only the first six words count; the last path wins; DT is a path.
    Result r = drive.Run({"t", "dt", "t", "t", "t", "C:\\DL\\*.zip", "s"});
    EXPECT_NE(r.screen.find("Searching for: C:\\DL\\*.ZIP\n"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Setting file time & date."), std::string::npos);
    EXPECT_EQ(r.screen.find("self-extracting"), std::string::npos);
    EXPECT_TRUE(drive.There("DL/T.LZH"));
    // A search that finds no archive ends with the error ending.
    r = drive.Run({"C:\\A\\*.ZIP", "C:\\DL\\*.ARC"});
    EXPECT_EQ(r.screen, Lines(kBanner + std::vector<std::string>{
                                            kTildes, "09:41 pm on 05 Dec 1989 - Searching for: C:\\DL\\*.ARC"} +
                              kFailEnd));
}

// With C and S, an archive whose self-extracting program could not be made
// (a disk that filled) leaves its folder as it was, so that a later run
// converts it.
TEST_F(Molt, OptionCRemovesTheFrozenArchiveOfAFailedProgram) {
    drive.Config();
    drive.MakeZip("A.ZIP");
    drive.MakeZip("B.ZIP");
    const std::string before = drive.Read("DL/B.ZIP");
    // The shell text runs before LHARC does its work. It ends with code 3 if the command is s and
    // the name ends in B, so both freezes succeed and A.EXE is made, and just the program for B
    // fails, at a point where B.LZH already exists.
    Result r = drive.Run({"c", "s", "C:\\DL\\*.ZIP"},
                         {{"STANDIN_LHARC_BEFORE", "[ \"$1\" = s ] && [[ \"$2\" == *B ]] && exit 3"}});
    EXPECT_NE(r.screen.find("\aLHARC ERROR:  Unable to write temporary files into the archive!  Work\n"),
              std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("09:41 pm - File C:\\DL\\B.ZIP left as it was; going on.\n"), std::string::npos);
    EXPECT_TRUE(drive.There("DL/A.EXE"));
    EXPECT_EQ(drive.Read("DL/B.ZIP"), before);
    // B.LZH was made by this run, so it has to go again along with the work directory. The run
    // that follows, without the injected failure, shows that nothing left over stands in the way
    // of converting B.ZIP.
    EXPECT_FALSE(drive.There("DL/B.LZH") || drive.There("DL/B.EXE") || drive.There("LZWORK"));
    r = drive.Run({"s", "C:\\DL\\B.ZIP"});
    EXPECT_TRUE(drive.There("DL/B.EXE")) << r.screen;
    EXPECT_FALSE(drive.There("DL/B.ZIP") || drive.There("DL/B.LZH"));
}

// DOS takes "/" for "\": the search finds C:\DL\X.ZIP, and that file, not an
// X.ZIP of the current directory, is converted and deleted, with the
// directory handed on as DOS writes it.
TEST_F(Molt, ForwardSlashesInThePathNameTheSearchedFolder) {
    // The word is what the user types, and name and base are what molt must show and hand on, in
    // capitals and with backslashes. A relative path stays relative: dl/x.zip becomes DL\X.ZIP and
    // isn't completed with a drive.
    const struct {
        std::string word, name, base;
    } cases[] = {
        {"C:/DL/*.ZIP", "C:\\DL\\X.ZIP", "C:\\DL\\X"},
        {"dl/x.zip", "DL\\X.ZIP", "DL\\X"},
        {"C:/DL\\X.*", "C:\\DL\\X.ZIP", "C:\\DL\\X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        drive.Shell("rm -f X.* DL/X.*");
        drive.Config();
        drive.MakeZip("X.ZIP");
        // The first X.ZIP is moved into the current directory and a second one made in DL, so both
        // places hold a file of that name. If molt lost the folder while splitting the path, it
        // would convert the wrong one and the checks on the bystander would fail.
        drive.Shell("mv DL/X.ZIP X.ZIP");
        drive.MakeZip("X.ZIP");
        std::string bystander = drive.Read("X.ZIP");
        Result r = drive.Run({c.word, "L"});
        EXPECT_NE(r.screen.find("File Name          : " + c.name + "\n"), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("[lharc] a " + c.base + " C:\\LZWORK\\*.*\n"), std::string::npos);
        EXPECT_NE(r.screen.find("Deleting original file: " + c.name + "\n"), std::string::npos);
        EXPECT_EQ(drive.Members("DL/X.LZH"), "A.TXT B.TXT");
        EXPECT_FALSE(drive.There("DL/X.ZIP"));
        EXPECT_EQ(drive.Read("X.ZIP"), bystander);
        EXPECT_FALSE(drive.There("X.LZH"));
    }
}

// Option C: a failed archive stays as it was, its work directory goes, the
// next archive is converted, and the closing lines count both.
TEST_F(Molt, OptionCGoesOnAfterAFailedArchive) {
    // The two cases fail at different points. In the first the source is no archive, so nothing is
    // unpacked and LHARC reports a fatal error. In the second the freeze succeeds, but comparing
    // the new archive with the source finds a member missing. Option C has to clean up after
    // either.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string line;  // the failure's own line
    } cases[] = {
        {"nothing to freeze", {}, "\aLHARC ERROR:  Process terminated by fatal error; no archive created"},
        {"proof fails", {{"STANDIN_OURS", "1"}, {"STANDIN_PKUNZIP_LOSE", "1"}},
         "\a09:41 pm - File C:\\DL\\B.ZIP kept; A.TXT is missing from the new archive"},
    };
    for (const auto& c : cases) {
        drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
        drive.Config();
        drive.MakeArc("A.ARC");
        // An empty environment marks the first case, so this choice depends on the second case
        // having settings of its own.
        if (c.env.empty()) drive.Write("DL/B.ZIP", "not a zip archive at all");
        else drive.MakeZip("B.ZIP");
        drive.MakeArc("C.ARC");
        const std::string before = drive.Read("DL/B.ZIP");
        Result r = drive.Run({"c", "C:\\DL\\*.*"}, c.env);
        // B.ZIP stands between two good archives in the search, so the counts show that the run
        // really went on past it: A and C make two converted, B makes one failed.
        EXPECT_NE(r.screen.find(c.line + "\n"), std::string::npos) << c.what << r.screen;
        const std::string tail = "09:41 pm - File C:\\DL\\B.ZIP left as it was; going on.\n";
        EXPECT_NE(r.screen.find(tail), std::string::npos) << c.what << r.screen;
        const std::string end = Lines({"", "", "09:41 pm - 2 file(s) converted.",
                                       "09:41 pm - 1 file(s) failed and left as they were.", "",
                                       "Thanks for using Moltmaster!"});
        ASSERT_GE(r.screen.size(), end.size());
        EXPECT_EQ(r.screen.substr(r.screen.size() - end.size()), end) << c.what;
        EXPECT_NE(drive.Read("MOLT.LOG").find("1 file(s) failed and left as they were.\r\n"),
                  std::string::npos);
        // The failed source must be unchanged byte for byte, while the sources of the two
        // converted archives must be gone.
        EXPECT_EQ(drive.Read("DL/B.ZIP"), before) << c.what;
        EXPECT_TRUE(drive.There("DL/A.LZH") && drive.There("DL/C.LZH")) << c.what;
        EXPECT_FALSE(drive.There("DL/A.ARC") || drive.There("DL/C.ARC")) << c.what;
        EXPECT_FALSE(drive.There("LZWORK")) << c.what;
    }
    // Without C the run stops at the failed archive.
    drive.Shell("rm -rf DL/* LZWORK MOLT.LOG");
    drive.MakeArc("A.ARC");
    drive.Write("DL/B.ZIP", "not a zip archive at all");
    drive.MakeArc("C.ARC");
    Result r = drive.Run({"C:\\DL\\*.*"});
    EXPECT_NE(r.screen.find(Lines(kFailEnd)), std::string::npos);
    // C.ARC comes after the failed archive, so its survival shows that the run didn't reach it.
    EXPECT_TRUE(drive.There("DL/C.ARC"));
}

// Whether this folder keeps the user extended attribute that DOS marks live in.
bool KeepsMarks(const Drive& drive) {
    // Support for these attributes depends on the file system, so it is tried on a file in the
    // drive's own folder. The file is removed again and can't turn up in a search or a listing
    // later.
    drive.Write("PROBE", "x");
    bool keeps = dosmarks::KeepsUserAttributes(drive.Host("PROBE"));
    drive.Shell("rm PROBE");
    return keeps;
}

// A ZIP of B.TXT, H.TXT and S.TXT whose members carry the given DOS attributes.
std::string MarkedZip(const Drive& drive, const std::map<std::string, uint8_t>& marks) {
    // A plain mkdir fails if SRC already exists, and the && then skips the rest, so this can be
    // called once per Drive. The finished archive is returned as bytes and MARKS.ZIP stays
    // unmarked; the caller writes the result where it is wanted.
    drive.Shell("mkdir SRC && cd SRC && for f in B H S; do seq 1 500 > $f.TXT; done && "
                "zip -qX ../MARKS.ZIP B.TXT H.TXT S.TXT");
    return dosmarks::WithDosAttributes(drive.Read("MARKS.ZIP"), marks);
}

// Hidden and system members: our pkunzip marks the files, lharc freezes the
// marks (0x22, 0x24 in the headers); an unpacker that drops them (Debian's
// unzip) leaves the source, and the line says which member lost what.
TEST_F(Molt, HiddenAndSystemMembersKeepTheirAttributes) {
    if (!KeepsMarks(drive)) GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    // In DOS attributes 0x20 is archive, 0x02 hidden and 0x04 system. So H.TXT with 0x22 is
    // hidden, S.TXT with 0x24 is a system file, and B.TXT is an ordinary one for comparison. The
    // bytes are kept because the second half of the test writes the same archive again.
    const std::string marked = MarkedZip(drive, {{"B.TXT", 0x20}, {"H.TXT", 0x22}, {"S.TXT", 0x24}});
    drive.Config();
    drive.Write("DL/M.ZIP", marked);
    Result r = drive.Run({"C:\\DL\\M.ZIP"}, {{"STANDIN_OURS", "1"}});
    EXPECT_NE(r.screen.find("1 file(s) converted."), std::string::npos) << r.screen;
    EXPECT_EQ(dosmarks::LzhAttributes(drive.Read("DL/M.LZH")),
              (std::map<std::string, int>{{"B.TXT", 0x20}, {"H.TXT", 0x22}, {"S.TXT", 0x24}}));
    EXPECT_FALSE(drive.There("DL/M.ZIP"));
    EXPECT_FALSE(drive.There("LZWORK"));

    drive.Shell("rm -rf DL/* MOLT.LOG");
    drive.Write("DL/M.ZIP", marked);
    // Without STANDIN_OURS the unpacker drops the marks. The freeze itself works, but the
    // comparison before the deletion finds the difference, names H.TXT and keeps the source.
    r = drive.Run({"C:\\DL\\M.ZIP"});
    EXPECT_NE(r.screen.find("\a09:41 pm - File C:\\DL\\M.ZIP kept; H.TXT has other attributes in the new archive\n"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(drive.Read("DL/M.ZIP"), marked);
}

// Stopped by a kill, molt removes the work directory it made, hidden and
// system members that the unpacker wrote into it included, so that the next
// run can start at once.
TEST_F(Molt, AKilledRunRemovesHiddenMembersWithItsWorkDirectory) {
    if (!KeepsMarks(drive)) GTEST_SKIP() << "the temporary folder keeps no user extended attributes";
    const std::string marked = MarkedZip(drive, {{"H.TXT", 0x22}, {"S.TXT", 0x24}});
    drive.Config();
    drive.Write("DL/M.ZIP", marked);
    // The parent of the LHARC process is molt, so the command ends molt just before the freeze,
    // when the marked files already lie in the work directory. The result isn't used, since a
    // killed run has no screen worth comparing; what counts is the state of the drive.
    drive.Run({"C:\\DL\\M.ZIP"}, {{"STANDIN_OURS", "1"}, {"STANDIN_LHARC_BEFORE", "kill -TERM $PPID"}});
    EXPECT_FALSE(drive.There("LZWORK"));
    EXPECT_EQ(drive.Read("DL/M.ZIP"), marked);
    EXPECT_FALSE(drive.There("DL/M.LZH"));
}

TEST_F(Molt, ConfigurationWithLineFeedsOnly) {
    // No line here ends with CR LF, and molt counts lines by that pair. The paths in the last two
    // lines are therefore not found as settings, even though the file looks right in an editor.
    std::string text = "1\n2\n3\n4\n5\n6\n7\nC:\\BIN\\PKUNPAK.EXE\nC:\\BIN\\PKUNZIP.EXE\n";
    drive.Write("MOLT.DAT", text);
    drive.MakeZip("T.ZIP");
    Result r = drive.Run({"C:\\DL\\T.ZIP"});
    // Every setting is empty: the run stops before anything runs, saying why.
    EXPECT_NE(r.screen.find("File Size          : " + std::to_string(drive.Read("DL/T.ZIP").size()) +
                            " bytes\n\n\a09:41 pm - MOLT.DAT names no work directory in line 12 (lines end "
                            "with CR LF).\n\n09:41 pm - Error of some sort; no more work to be done!\n"),
              std::string::npos)
        << r.screen;
    EXPECT_FALSE(drive.There("LZWORK"));
}

// MOLT.DAT is a DOS text: a work directory typed in UTF-8 (Ö as the bytes
// C3 96) names the DOS folder "├û", and so does an archive whose code page 437
// name reads as UTF-8. The unpacker and lharc are handed the names molt means,
// whatever their bytes would read as.
TEST_F(Molt, NamesAboveCode127ReachTheArchiversAsMoltMeansThem) {
    // Read as code page 437, the byte C3 is "├" and 96 is "û". The host file below is named with
    // the UTF-8 bytes of those two characters, which are E2 94 9C and C3 BB. So the work directory
    // and the archive both contain the DOS bytes C3 96, which a program that guessed at UTF-8
    // would read as one letter.
    drive.Config({{4, "C:\\LZ\xC3\x96RK"}});
    drive.MakeZip("A.ZIP");
    drive.Shell("mv DL/A.ZIP 'DL/\xE2\x94\x9C\xC3\xBB.ZIP'");  // ├û.ZIP on the host
    Result r = drive.Run({"C:\\DL\\*.ZIP"}, {{"STANDIN_OURS", "1"}});
    EXPECT_NE(r.screen.find(Lines(Done(1))), std::string::npos) << r.screen;
    EXPECT_EQ(drive.Members("DL/\xE2\x94\x9C\xC3\xBB.LZH"), "A.TXT B.TXT");
    EXPECT_FALSE(drive.There("DL/\xE2\x94\x9C\xC3\xBB.ZIP"));
    // The work directory has to be gone under the name that molt gave it on the host, not under
    // the one typed into MOLT.DAT.
    EXPECT_FALSE(drive.There("LZ\xE2\x94\x9C\xC3\xBBRK"));
}

TEST_F(Molt, RefusesAWorkingDirectoryDosCannotName) {
    drive.Config();
    drive.Dir("D");
    // Drive C is placed on the folder D while the run starts outside it, so the current directory
    // has no DOS name. Molt refuses before its banner with exit code 1, in contrast to the missing
    // MOLT.DAT, which returns 0.
    Result r = drive.Run({"C:\\DL\\*.ZIP"}, {}, "", "C=" + drive.Host("D"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.screen.find("is on no drive"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Moltmaster"), std::string::npos);
    EXPECT_FALSE(drive.There("MOLT.LOG"));
    // A working directory deeper than DOS can name.
    std::string deep = "DIRECTO1/DIRECTO2/DIRECTO3/DIRECTO4/DIRECTO5/DIRECTO6/DIRECTO7/DIRECTO8";
    drive.Shell("mkdir -p " + deep + " && cp MOLT.DAT " + deep);
    r = drive.Run({"C:\\DL\\*.ZIP"}, {}, deep);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.screen.find("longer than DOS allows"), std::string::npos) << r.screen;
    EXPECT_FALSE(drive.There(deep + "/MOLT.LOG"));
}

}  // namespace
