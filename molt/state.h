// The run state of one molt run: one instance, program-wide, for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dos/files.h"
#include "molt/text.h"

namespace molt {

enum class LogState { kNotOpen, kReading, kAppending, kClosed };

struct RunState {
    // Options and counters.
    Text<80> SearchPath;
    size_t SearchPathLength = 0;  // of the word before the cut to 80
    int16_t ConvertedCount = 0;
    bool ArcFlag = false, PakFlag = false, ZipFlag = false;
    bool DeleteSource = true;
    bool KeepDate = false;
    bool SelfExtract = false;
    bool LogFlag = false;
    // Option C: a failed conversion leaves its archive and the run goes on.
    bool ContinueAfterFailure = false;
    int16_t FailedCount = 0;

    // Settings from lines 8 to 12 of "MOLT.DAT", as written.
    Text<80> ArcUnpacker, ZipUnpacker, PakUnpacker, LharcProgram, WorkDir;

    // Parts of SearchPath, later of each archive found.
    Text<67> ArchiveDir;
    Text<8> ArchiveName;
    Text<4> ArchiveExt;

    // The archive in hand.
    Text<79> ArchivePath;
    uint32_t FoundSize = 0;  // as the directory search reported it
    int32_t OldSize = 0;
    int32_t NewSize = 0;
    uint32_t OldStamp = 0;  // DOS date in the high half, time in the low half
    dos::File SourceFile;
    dos::File NewFile;

    // The log "MOLT.LOG" and the screen colours.
    dos::File Log;
    LogState LogStatus = LogState::kNotOpen;
    int Background = 0;  // found at start
};

// The initializers above are the values at start.
extern RunState run;

}  // namespace molt
