// tuck's run state: everything one run settles and changes, in one plain record.
// Texts are code page 437 bytes, as DOS holds them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/files.h"
#include "proof/arc_facts.h"
#include "proof/zip_comment.h"

namespace tuck {

// The old ZIP archive at hand, read once for every rule and the proof.
struct OldZipReading {
    std::string path;  // the archive these facts are of; empty before the first
    bool read = false;
    std::string why;  // why it did not read
    proof::ZipFacts facts;
    dos::FileIdentity identity;  // the file as it was when read
};

// The old ARC archive at hand, likewise read once.
struct OldArcReading {
    std::string path;
    bool read = false;
    std::string why;
    proof::ArcFacts facts;
};

// The table of found archives: rows 1..EntryCount of parallel columns, one
// row for every match. Row 0 is never used.
struct Catalogue {
    std::vector<std::string> EntryName;
    std::vector<float> SizeBefore;
    std::vector<std::array<float, 4>> SizeAfter;  // pass slots 1..3
    std::vector<std::array<int16_t, 7>> Stamp;    // 1 month, 2 day, 3 year, 4 hour, 5 minute, 6 second
};

// Stamp fields.
enum StampField { kMonth = 1, kDay, kYear, kHour, kMinute, kSecond };

struct RunState {
    // Start-up.
    std::string TitleText;
    std::array<std::string, 4> PassLabel;  // slots 0..3; slot 0 unused
    std::string ReceivedTail;  // the command tail as received, for the report's title
    std::string CommandTail;   // the same, with the options blanked out
    bool ReportToFile = false;
    bool ForceReplace = false;
    std::string InputDrive;  // one letter
    std::string InputDir;    // up to and including its last backslash, or empty
    std::string FileMask;
    std::string OutputPath;
    int16_t ClusterSize = 512;
    float FreeBefore = 0;
    std::string CurrentDrive;
    std::string CurrentDir;  // "\DIR\" ("\\" for the root)
    std::string TempPath;    // the working directory: "C:\DIR" ("C:\" for the root)
    int16_t DosError = 0;

    // Catalogue.
    Catalogue Table;
    int32_t EntryCount = 0;
    // The search pattern, and from the first archive on its full name (FullName).
    std::string SearchSpec;

    // Re-packing cycle.
    std::string NewName;
    std::string CommandLine;
    float PackedSize = 0;
    float Difference = 0;
    int16_t ReplacedCount = 0;
    int16_t PassCount = 0;
    bool FolderTree = false;  // the archive at hand holds folders
    bool CycleOk = false;
    int Line = 0;  // line number of the step in progress
    int16_t ErrorCode = 0;
    int ErrorLine = 0;
    // The lines that said why an archive was left as it was, shown again after
    // the report: on a terminal the next command's cleared screen hides them.
    std::vector<std::string> PassedOver;
    // The unpacker's last line and whether it failed (through the interpreter's
    // exit code): its own words for an archive that yielded nothing.
    std::string UnpackerSaid;
    bool UnpackerFailed = false;
    OldZipReading OldZip;
    OldArcReading OldArc;

    // Report. Cluster counts are kept wide: a large archive or total does not wrap.
    std::array<int64_t, 4> ClusterTotal{};
    float FreeAfter = 0;
};

}  // namespace tuck
