// Start-up: table sizes, DOS version, options and paths from the command tail,
// the input drive's space, the working directory, and the refusals that keep
// input, output and work files apart.
#include <algorithm>
#include <string>

#include "dos/claim.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/names.h"
#include "dos/process.h"
#include "tuck/dos_services.h"
#include "tuck/steps.h"

namespace tuck {
namespace {

void Say(const std::string& text) { dos::console::WriteLine(text); }

}  // namespace

std::string LeftTrim(const std::string& s) {
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
}

std::string RightTrim(const std::string& s) {
    size_t i = s.find_last_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(0, i + 1);
}

std::string TrimBlanks(const std::string& s) { return RightTrim(LeftTrim(s)); }

std::string CommandTailFromArguments(int argc, char** argv) { return dos::CommandTail(argc, argv); }

// Row 0 only: the catalogue adds a row for every match.
void MakeRoomForCatalogue(RunState& run) {
    run.Table.EntryName.assign(1, std::string());
    run.Table.SizeBefore.assign(1, 0.0f);
    run.Table.SizeAfter.assign(1, {});
    run.Table.Stamp.assign(1, {});
    run.TitleText = "TUCK Version 1.3";
    run.ClusterSize = 512;
}

bool CheckDosVersion(RunState&) {
    int16_t major = 0, minor = 0;
    DOSVER(major, minor);
    if (major < 3) {
        Say("Incorrect DOS version.");
        return false;
    }
    return true;
}

void ReadCommandTail(RunState& run, const std::string& tail) {
    run.CommandTail = dos::Upper(LeftTrim(tail));
    run.ReceivedTail = run.CommandTail;
}

bool TakeOption(RunState& run, const std::string& option) {
    size_t at = run.CommandTail.find(option);
    if (at == std::string::npos) return false;
    run.CommandTail.replace(at, option.size(), std::string(option.size(), ' '));
    return true;
}

void SplitTail(const RunState& run, std::string& inputSpec, std::string& outputPath) {
    size_t blank = run.CommandTail.find(' ');
    if (blank == std::string::npos) {
        inputSpec = TrimBlanks(run.CommandTail);
        outputPath.clear();
    } else {
        inputSpec = TrimBlanks(run.CommandTail.substr(0, blank));
        outputPath = TrimBlanks(run.CommandTail.substr(blank + 1));
    }
}

int16_t ClusterBytes(int sectorsPerCluster) {
    int32_t bytes = int32_t(sectorsPerCluster) * 512;
    if (bytes > 32767 || bytes < -32768) Fail(kOverflow);
    return int16_t(bytes);
}

void MeasureInputDrive(RunState& run) {
    int16_t sectors = 0, bytesPerSector = 0;
    int64_t freeClusters = 0;
    DISKFREE(run.InputDrive, sectors, freeClusters, bytesPerSector);
    run.FreeBefore = float(double(sectors) * double(freeClusters) * double(bytesPerSector));
    run.ClusterSize = ClusterBytes(sectors);
}

void TakeWorkingDirectory(RunState& run) {
    std::string drive = " ";
    CURDRIVE(drive);
    run.CurrentDrive = drive;
    std::string dir(64, '\0');
    int16_t length = 0;
    CURDIR(dir, length);
    run.CurrentDir = "\\" + dir.substr(0, size_t(length < 0 ? 0 : length)) + "\\";
    run.TempPath = run.CurrentDrive + ":" + run.CurrentDir.substr(0, run.CurrentDir.size() - 1);
}

// The same directory under another spelling ("C:\WORK\", "C:.") counts too.
static bool SameDirectory(const std::string& a, const std::string& b) {
    dos::FileIdentity ia = dos::Identify(a), ib = dos::Identify(b);
    return ia.exists && ib.exists && ia.device == ib.device && ia.inode == ib.inode;
}

bool WorkingDirectoryHoldsFile(RunState& run) {
    // Hidden and system files count: pkzip packs them with the members.
    FINDFIRSTF(std::string("*.*") + '\0', dos::kHidden | dos::kSystem, run.DosError);
    return run.DosError == 0;
}

bool StartUp(RunState& run, const std::string& tail) {
    MakeRoomForCatalogue(run);
    run.Line = 0;  // the error trap is in force from here on
    if (!CheckDosVersion(run)) return false;
    ReadCommandTail(run, tail);
    run.ReportToFile = TakeOption(run, "/R");
    run.ForceReplace = TakeOption(run, "/F");
    run.PassLabel = {"", "A", "", ""};

    std::string spec;
    SplitTail(run, spec, run.OutputPath);
    if (spec.empty()) {
        Say("Input filespec missing!");
        return false;
    }
    if (spec.find('.') == std::string::npos) spec += ".ZIP";
    if (spec.size() < 2 || spec[1] != ':') {
        Say("You must supply the input drive letter!");
        return false;
    }
    run.InputDrive = spec.substr(0, 1);
    spec.erase(0, 2);

    MeasureInputDrive(run);

    // DOS and its directory search take "/" for "\": a directory written so
    // ends there too, or each archive found would be named in the drive's
    // current directory instead. The commands get it with backslashes, since
    // "/" starts a switch for the archivers.
    size_t lastSeparator = spec.find_last_of("\\/");
    if (lastSeparator == std::string::npos) {
        run.InputDir.clear();
        run.FileMask = spec;
    } else {
        run.InputDir = spec.substr(0, lastSeparator + 1);
        std::replace(run.InputDir.begin(), run.InputDir.end(), '/', '\\');
        run.FileMask = spec.substr(lastSeparator + 1);
    }

    TakeWorkingDirectory(run);
    // Two runs in one working directory would pack each other's files.
    if (dos::ClaimFolder(run.TempPath) == dos::Claim::kInUse) {
        Say("The temporary directory " + run.TempPath + " is in use by another run.");
        return false;
    }
    bool holdsFile = WorkingDirectoryHoldsFile(run);
    bool inputIsWork = run.CurrentDrive == run.InputDrive && run.CurrentDir == run.InputDir;
    bool outputIsWork = run.OutputPath == run.TempPath ||
                        (!run.OutputPath.empty() && SameDirectory(run.OutputPath, run.TempPath));
    if (inputIsWork || outputIsWork || holdsFile) {
        Say("Input path:  " + run.InputDrive + ":" + run.InputDir);
        Say("Output path: " + run.OutputPath);
        Say("Temp path:   " + run.TempPath);
        Say("");
        Say("You must use a different d:\\path for the original input files,");
        Say("and the output destination drive and path;  other than the");
        Say("current directory used for the temporary work files!");
        Say("The temporary directory must be empty.");
        return false;
    }
    // The copy puts each archive into the output directory under its own name;
    // a file or a missing directory would receive every archive in turn.
    if (!run.OutputPath.empty() && !dos::IsDirectory(run.OutputPath)) {
        Say("The output path " + run.OutputPath + " is not an existing directory.");
        return false;
    }
    return true;
}

}  // namespace tuck
