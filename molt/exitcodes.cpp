#include "molt/exitcodes.h"

#include <string_view>

#include "dos/console.h"
#include "molt/convert.h"
#include "molt/log.h"
#include "molt/state.h"
#include "molt/text.h"

namespace molt {
namespace {

// One code's explanation; a row may serve several codes. A leading '\a' is the bell.
struct Row {
    int codes[6];
    int codeCount;
    std::string_view lines[4];
    int lineCount;
};

// Every LHARC row begins and ends with an empty line.
const Row kLharc[] = {
    {{1}, 1,
     {"\aLHARC ERROR:  Process finished with nonexistent file names ignored",
      "              during archiving or CRC error occurred during",
      "              un-archiving."},
     3},
    {{2}, 1,
     {"\aLHARC ERROR:  Process terminated by fatal error; no archive created",
      "              or files moved!"},
     2},
    {{3}, 1,
     {"\aLHARC ERROR:  Unable to write temporary files into the archive!  Work",
      "              file renamed to 'LHARC.)2(' and original archive ",
      "              deleted.  Try renaming LHARC.)2( as your archive,",
      "              although it might be damaged."},
     4},
};

// The unpackers' rows begin with an empty line and end without one.
const Row kPkunpak[] = {
    {{1}, 1,
     {"\aPKUNPAK/PKUNARC ERROR:",
      "Bad CRC, file is not an archive, unknown compression method,",
      "can't create a file, squeeze table is invalid or no files",
      "found to extract!"},
     4},
    {{2}, 1, {"\aPKUNPAK/PKUNARC ERROR: Out of memory!"}, 1},
    {{3}, 1, {"\aPKUNPAK/PKUNARC ERROR: No archives found to extract!"}, 1},
    {{4}, 1, {"\aPKUNPAK/PKUNARC ERROR: Can't open archive file!"}, 1},
    {{5}, 1, {"\aPKUNPAK/PKUNARC ERROR: Read error on archive!"}, 1},
    {{6}, 1, {"\aPKUNPAK/PKUNARC ERROR: Internal table overflow!"}, 1},
    {{7}, 1, {"\aPKUNPAK/PKUNARC ERROR: Disk full!"}, 1},
};

const Row kPkunzip[] = {
    {{1}, 1, {"\aPKUNZIP ERROR: Warning error (such as failed CRC check)."}, 1},
    {{2, 3}, 2, {"\aPKUNZIP ERROR: Error in ZIP file!"}, 1},
    {{4, 5, 6, 7, 8, 11}, 6, {"\aPKUNZIP ERROR: Insufficient Memory!"}, 1},
    {{9}, 1, {"\aPKUNZIP ERROR: File not found!  No ZIP files found!"}, 1},
    {{10}, 1, {"\aPKUNZIP ERROR: Bad or illegal parameters specified!"}, 1},
    {{50}, 1, {"\aPKUNZIP ERROR: Disk Full!"}, 1},
    {{51}, 1, {"\aPKUNZIP ERROR: Unexpected EOF in ZIP file!"}, 1},
};

template <size_t N>
const Row* Find(const Row (&table)[N], int code) {
    for (const Row& row : table)
        for (int i = 0; i < row.codeCount; ++i)
            if (row.codes[i] == code) return &row;
    return nullptr;
}

}  // namespace

bool CheckExitCode(int code, bool packing) {
    bool failed = false;
    SetTextColor(dos::console::kLightRed);
    const Row* row = nullptr;
    if (packing) row = Find(kLharc, code);
    else if (run.ArcFlag) row = Find(kPkunpak, code);
    else if (run.ZipFlag) row = Find(kPkunzip, code);
    if (row) {
        LogLine("");
        for (int i = 0; i < row->lineCount; ++i) LogLine(row->lines[i]);
        if (packing) LogLine("");
        failed = true;
    }
    SetTextColor(dos::console::kWhite);
    return failed;
}

void OpenFailure() {
    SetTextColor(dos::console::kLightRed);
    LogLine(Cat({kBell, "Error opening LHARC file!"}));
    SetTextColor(dos::console::kWhite);
    Screen("");
    ConversionFailed();
}

void BrokenOff(int signal) {
    SetTextColor(dos::console::kLightRed);
    LogLine("");
    LogLine(Cat({kBell, "ARCHIVER BROKEN OFF: ended by signal ", IntText(signal),
                 "; step not finished!"}));
    SetTextColor(dos::console::kWhite);
}

}  // namespace molt
