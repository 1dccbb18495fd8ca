// tuck's steps, in the order a run takes them. Each works on the one RunState.
//
// Failures: a step that fails throws StepFailure with its error code; the code
// reaches ErrorTrap together with run.Line, the line number of the step in
// progress, and ErrorTrap decides what follows.
#pragma once
#include <cstdint>
#include <string>

#include "tuck/run_state.h"

namespace tuck {

// Error codes of the steps.
enum ErrorCodeValue : int16_t {
    kBadCall = 5,        // command line too long, or the interpreter cannot start
    kOverflow = 6,       // a value does not fit its 16-bit variable
    kOutOfMemory = 7,
    kDeviceError = 57,   // any other failure of a file or device
    kDiskFull = 61,
    kFileNotFound = 53,
    kTooManyFiles = 67,
    kAccessError = 75,   // a read-only file, or one that cannot be opened as asked
};

struct StepFailure {
    int16_t code;
};
[[noreturn]] void Fail(int16_t code);
// The error code for a DOS error of the platform.
int16_t CodeForDosError(int dosError);

// ---- Start-up -------------------------------------------------------------
// The command tail from the program's arguments: joined with single blanks.
std::string CommandTailFromArguments(int argc, char** argv);
// Settles the run's values from the command tail and checks the directories
// (an output path must name an existing directory other than the working one).
// False when the run was refused; its message has been printed.
bool StartUp(RunState& run, const std::string& tail);
// The parts of start-up, in order.
void MakeRoomForCatalogue(RunState& run);
bool CheckDosVersion(RunState& run);
void ReadCommandTail(RunState& run, const std::string& tail);
bool TakeOption(RunState& run, const std::string& option);
void SplitTail(const RunState& run, std::string& inputSpec, std::string& outputPath);
void MeasureInputDrive(RunState& run);
void TakeWorkingDirectory(RunState& run);
bool WorkingDirectoryHoldsFile(RunState& run);
// The 16-bit cluster size for a sectors-per-cluster count; fails with kOverflow.
int16_t ClusterBytes(int sectorsPerCluster);
std::string LeftTrim(const std::string& s);
std::string RightTrim(const std::string& s);
std::string TrimBlanks(const std::string& s);

// ---- Catalogue ------------------------------------------------------------
// Searches SearchSpec once and fills the Catalogue; false when the run ended
// here (nothing found), its message printed.
bool BuildCatalogue(RunState& run);

// ---- Re-packing cycle -----------------------------------------------------
// Takes every catalogued archive in turn; CycleOk false afterwards means that
// the run was aborted (ESC, a new archive missing, a copy that did not arrive).
void RepackingCycle(RunState& run);
bool IsArcArchive(const std::string& entryName);
std::string NewNameFor(const std::string& entryName);
void ShowCommand(RunState& run);
// With quote, the program's last line and failure are kept in UnpackerSaid
// and UnpackerFailed.
void RunCommandLine(RunState& run, bool quote = false);
// Deletes the plain files matching a pattern: 53 when none matches, 75 at the
// first that cannot be deleted.
void DeleteByPattern(const std::string& pattern);
// Deletes every file of the working directory, read-only, hidden and system ones included:
// the directory is tuck's own. 53 when it holds none.
void EmptyWorkingDirectory();

// ---- Archives that hold folders (folders.cpp) ------------------------------
// True when the old ZIP's central directory shows a path with a folder, or a
// folder entry: it is unpacked with "pkunzip -d" and packed with "-rp".
bool HoldsFolders(const RunState& run);
// True, with the first one's name, when the working directory holds a folder.
bool WorkingDirectoryHoldsFolder(std::string& name);
// Why "pkunzip -d" left nothing: its own words when it refused the archive,
// else as far as the central directory tells, the first path that is no DOS
// path and why.
std::string NothingUnpackedFromTreeWhy(const RunState& run);
// Deletes the working directory's files (53 when it holds neither a file nor
// a folder) and every folder in it with all it holds.
void EmptyWorkingTree();

// ---- Before an old archive is given up (safeguards.cpp) -------------------
// The file the copy command writes.
std::string CopyDestination(const RunState& run);
// True, with why, when the destination exists and is not the archive at hand,
// or is the archive at hand and read-only (copy would refuse it).
bool DestinationTaken(const RunState& run, std::string& why);
// Why the unpacker left nothing in the working directory, as far as a ZIP's
// central directory tells: it does not read, it is empty, or a member's name
// is no flat DOS 8.3 name (the extractors refuse such an archive whole).
std::string NothingUnpackedWhy(RunState& run, bool arc);
// True, with why, when an old ZIP holds more than its members and comment, its
// end record fits it only roughly, or it reads as two archives, or when an old
// ARC holds bytes in front of its first member or after its end marker: found
// before anything is unpacked. Any other fault of reading is left to the
// proof. The old archive is read once, here, for this rule, the two below and
// the proof.
bool RepackWouldLose(RunState& run, bool arc, std::string& why);
// Makes sure that nothing of an old ZIP lies outside its members and comment
// (a self-extractor's program, bytes after it or between its records,
// comments of members, a rough end record), nor of an old ARC outside its
// members, carries
// its comment into the new archive, then proves that the new archive holds
// every member of the old one (and the comment). False, with why, when not.
bool NewArchiveHoldsOld(RunState& run, bool arc, std::string& why);
// True when the destination holds exactly the new archive.
bool CopyArrived(const RunState& run, std::string& destination);
// True when the copy's destination (where an interrupted run may have copied
// the new archive) holds every member of the old ARC archive, as the proof
// reads both, and the ARC holds nothing outside its members.
bool CopyHoldsOld(const RunState& run);

enum class TrapOutcome { kResume, kAbortCycle };
// The one error trap. Returns only for the failures the cycle handles itself
// (line 410: resume; line 300: abort into the report); every other failure
// prints "Error N at line L " and ends the program with exit code 0.
TrapOutcome ErrorTrap(RunState& run, int16_t code);

// ---- Report ---------------------------------------------------------------
// Writes the report and ends the program.
[[noreturn]] void EndOfRun(RunState& run);

}  // namespace tuck
