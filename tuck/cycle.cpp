// The re-packing cycle: every catalogued archive unpacked into the working
// directory, packed again, proven to hold every member of the old one,
// measured, put in place when it gains (or is forced, or bound for an output
// path), and the working directory emptied. Also the program's one error trap.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archivers/common/command_codes.h"
#include "dos/batch.h"
#include "dos/console.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/keyboard.h"
#include "dos/names.h"
#include "dos/process.h"
#include "tuck/dos_services.h"
#include "tuck/numbers.h"
#include "tuck/steps.h"

namespace tuck {
namespace {

constexpr size_t kLongestCommandLine = 124;

void Say(const std::string& text) { dos::console::WriteLine(text); }

void Check(int dosError) {
    if (dosError != dos::kOk) Fail(CodeForDosError(dosError));
}

// The interpreter named by COMSPEC (a host path, or a DOS path through the
// drives); unset, the project's own beside this program.
bool FindInterpreter(std::string& host) {
    std::string comspec = dos::GetEnv("COMSPEC");
    if (comspec.empty()) return dos::ResolveProgram(dos::SelfDirectory() + "/command", host);
    std::string cp437;
    if (comspec[0] != '/' && dos::Utf8ToCp437(comspec, cp437)) comspec = cp437;
    return dos::ResolveProgram(comspec, host);
}

// The archive at hand stays as it is; its row shows no change, and the report
// keeps its pass columns even when this is the last archive.
void LeaveAsItWas(RunState& run, int32_t i, const std::string& why) {
    run.PassedOver.push_back(run.SearchSpec + " is left as it was: " + why + ".");
    Say(run.PassedOver.back());
    run.PassCount = 1;
    run.Table.SizeAfter[size_t(i)][1] = run.Table.SizeBefore[size_t(i)];
}

// From the copy of a new ZIP archive over an ARC archive's name to the
// deletion of the ARC archive, a note in the input folder names the ARC
// archive, so that a run that finds the note of a killed one can finish it.
constexpr const char* kNoteTag = "tuck";

// The ARC archives that killed runs' notes name (-> the note), read once.
std::map<std::string, std::string>& KilledRuns(const RunState& run) {
    static bool read = false;
    static std::map<std::string, std::string> notes;
    if (!read) {
        read = true;
        const std::string dir = run.InputDrive + ":" + run.InputDir;
        for (const auto& [path, text] : dos::DeadNotes(dir, kNoteTag)) {
            if (dos::Exists(dir + text)) notes[text] = path;
            else dos::RemoveDeadNote(path);  // killed after the deletion: nothing left to do
        }
    }
    return notes;
}

// An ARC archive whose copy a killed run had put in place: its ZIP archive
// holds every member, so the step it did not reach (the deletion) is done
// now. False when there is no such step to finish.
bool FinishKilledRun(RunState& run, int32_t i, const std::string& entry) {
    auto& notes = KilledRuns(run);
    auto note = notes.find(entry);
    if (note == notes.end()) return false;
    const std::string notePath = note->second;
    notes.erase(note);
    std::string why;
    if (!DestinationTaken(run, why) || !CopyHoldsOld(run)) {
        dos::RemoveDeadNote(notePath);  // the run did not get that far
        return false;
    }
    const std::string copy = CopyDestination(run);
    if (dos::DeleteFile(run.SearchSpec) != dos::kOk) {
        LeaveAsItWas(run, i, copy + " holds every member of it, but it cannot be deleted; delete it yourself");
    } else {
        run.PassedOver.push_back(run.SearchSpec + " is deleted: " + copy +
                                 ", put there by a run that was stopped, holds every member of it.");
        Say(run.PassedOver.back());
        run.PassCount = 1;
        run.Table.SizeAfter[size_t(i)][1] = run.Table.SizeBefore[size_t(i)];
    }
    dos::RemoveDeadNote(notePath);
    return true;
}

// Tells the copy which file it may replace, for as long as it runs.
class ReplaceOnly {
public:
    explicit ReplaceOnly(const dos::FileIdentity& proven) {
        setenv(dos::kReplaceOnlyVariable, dos::IdentityText(proven).c_str(), 1);
    }
    ~ReplaceOnly() { unsetenv(dos::kReplaceOnlyVariable); }
};

void DeleteNewArchive(RunState& run) {
    run.Line = 410;
    try {
        Check(dos::DeleteFile(run.NewName));
    } catch (const StepFailure& f) {
        ErrorTrap(run, f.code);
    }
}

// PackStep: the ESC test, the proof, the measure, the decision, and the copy.
// False when the cycle is aborted.
bool PackStep(RunState& run, int32_t i, bool arc) {
    run.Line = 200;
    run.CycleOk = false;
    if (dos::keyboard::WaitingKey() == dos::keyboard::kEscape) return false;
    run.CycleOk = true;
    run.PassCount = run.PassCount + 1;

    run.Line = 300;
    dos::File packed;
    Check(packed.Open(run.NewName, dos::File::kRead));
    Check(packed.Close());
    // Nothing is measured, copied or deleted on trust; the copy replaces only
    // the file that was proven (or a name that was free).
    const dos::FileIdentity proven = dos::Identify(CopyDestination(run));
    std::string why;
    // In place, the copy goes over the old archive itself: not over one that
    // another program changed or deleted since it was read.
    if (!arc && run.OutputPath.empty() && run.OldZip.path == run.SearchSpec &&
        !dos::Unchanged(proven, run.OldZip.identity))
        why = proven.exists ? "it was changed while it was re-packed" : "it was deleted while it was re-packed";
    if (!why.empty() || !NewArchiveHoldsOld(run, arc, why) || DestinationTaken(run, why)) {
        LeaveAsItWas(run, i, why);
        return true;  // emptying the working directory removes the new archive too
    }
    int64_t length = 0;
    Check(packed.Open(run.NewName, dos::File::kRead));
    Check(packed.Size(length));
    Check(packed.Close());
    run.PackedSize = float(length);

    run.Line = 310;
    run.Table.SizeAfter[size_t(i)][size_t(run.PassCount)] = run.PackedSize;
    run.Difference = run.PackedSize - run.Table.SizeBefore[size_t(i)];

    run.Line = 400;
    if (run.Difference < 0 || !run.OutputPath.empty() || run.ForceReplace) {
        auto& stamp = run.Table.Stamp[size_t(i)];
        SETSTAMPF(run.NewName + '\0', stamp[kMonth], stamp[kDay], stamp[kYear], stamp[kHour],
                  stamp[kMinute], stamp[kSecond]);
        if (run.OutputPath.empty())
            run.CommandLine = "copy " + run.NewName + " " + run.InputDrive + ":" + run.InputDir +
                              run.NewName;
        else
            run.CommandLine = "copy " + run.NewName + " " + run.OutputPath;
        ShowCommand(run);
        const bool noted = arc && run.OutputPath.empty();
        if (noted)
            if (int e = dos::WriteNote(run.InputDrive + ":" + run.InputDir, kNoteTag, run.Table.EntryName[size_t(i)])) {
                // A folder that takes no note takes no copy either (a CD-ROM): as
                // for a copy that did not arrive, the run goes to the report.
                LeaveAsItWas(run, i, std::string("its folder cannot be written (") + dos::ErrorText(e) + ")");
                run.CycleOk = false;
                return false;
            }
        {
            ReplaceOnly only(proven);
            RunCommandLine(run);
        }
        std::string destination;
        if (!CopyArrived(run, destination)) {
            // No gain to report: the row and the closing lines say so.
            LeaveAsItWas(run, i, "the copy to " + destination + " did not arrive; nothing was deleted");
            run.CycleOk = false;
            return false;
        }
        ++run.ReplacedCount;
    }
    DeleteNewArchive(run);
    return true;
}

// One archive's cycle. False when the cycle is aborted.
bool RepackArchive(RunState& run, int32_t i) {
    run.Line = 100;
    const std::string& entry = run.Table.EntryName[size_t(i)];
    run.SearchSpec = run.InputDrive + ":" + run.InputDir + entry;  // FullName
    run.NewName = NewNameFor(entry);
    bool arc = IsArcArchive(entry);
    run.PassCount = 0;
    int16_t replacedBefore = run.ReplacedCount;
    if (arc && run.OutputPath.empty() && FinishKilledRun(run, i, entry)) return true;
    std::string why;
    // pkzip would write NAME.ZIP, and NAME, never found, would abort the run.
    if (run.NewName.find('.') == std::string::npos) {
        LeaveAsItWas(run, i, "its name has no extension, and pkzip would give the new archive one");
        return true;
    }
    if (DestinationTaken(run, why) || RepackWouldLose(run, arc, why)) {
        LeaveAsItWas(run, i, why);
        return true;
    }
    run.FolderTree = !arc && HoldsFolders(run);
    std::string folder;
    if (run.FolderTree && WorkingDirectoryHoldsFolder(folder)) {
        LeaveAsItWas(run, i, "the working directory holds the folder " + folder + ", which would be packed into it");
        return true;
    }

    run.Line = 120;
    run.CommandLine = (arc ? "arce " : run.FolderTree ? "pkunzip -d " : "pkunzip ") + run.SearchSpec;
    ShowCommand(run);
    RunCommandLine(run, true);
    // An unpacker that refused the archive (or an empty archive) leaves
    // nothing: its reason stays on the screen, and the run goes on.
    if (!WorkingDirectoryHoldsFile(run) && !(run.FolderTree && WorkingDirectoryHoldsFolder(folder))) {
        LeaveAsItWas(run, i, run.FolderTree ? NothingUnpackedFromTreeWhy(run) : NothingUnpackedWhy(run, arc));
        return true;
    }
    // pkzip writes the new archive under that name here: a folder of it stops
    // the packer (aborting the run), a file of it would be packed over.
    if (dos::Exists(run.NewName)) {
        LeaveAsItWas(run, i, std::string("it holds a ") + (dos::IsDirectory(run.NewName) ? "folder" : "file") +
                                 " named " + run.NewName + ", where the new archive would be written");
        if (run.FolderTree) EmptyWorkingTree();
        else EmptyWorkingDirectory();
        return true;
    }
    run.CommandLine = (run.FolderTree ? "pkzip -aex -rp " : "pkzip -aex ") + run.NewName + " *.*";
    ShowCommand(run);
    RunCommandLine(run);

    if (!PackStep(run, i, arc)) return false;

    run.Line = 120;
    if (run.FolderTree) EmptyWorkingTree();
    else EmptyWorkingDirectory();
    if (run.ReplacedCount > replacedBefore && arc && run.OutputPath.empty()) {
        Check(dos::DeleteFile(run.SearchSpec));
        dos::RemoveNote(run.InputDrive + ":" + run.InputDir, kNoteTag);
    }
    return true;
}

}  // namespace

void Fail(int16_t code) { throw StepFailure{code}; }

int16_t CodeForDosError(int dosError) {
    switch (dosError) {
    case dos::kFileNotFound:
    case dos::kPathNotFound:
    case dos::kInvalidDrive: return kFileNotFound;
    case dos::kTooManyFiles: return kTooManyFiles;
    case dos::kAccessDenied: return kAccessError;
    case dos::kNoMemory: return kOutOfMemory;
    case dos::kDiskFull: return kDiskFull;
    default: return kDeviceError;
    }
}

bool IsArcArchive(const std::string& entryName) {
    return entryName.find(".ARC") != std::string::npos;
}

std::string NewNameFor(const std::string& entryName) {
    std::string name = entryName;
    size_t at = name.find(".ARC");
    if (at != std::string::npos) name.replace(at, 4, ".ZIP");
    return name;
}

void ShowCommand(RunState& run) {
    dos::console::Clear();
    dos::console::SetColor(dos::console::kWhite, dos::console::kBlack);
    Say(run.CommandLine);
    dos::console::SetColor(dos::console::kLightGray, dos::console::kBlack);
}

void RunCommandLine(RunState& run, bool quote) {
    if (run.CommandLine.size() > kLongestCommandLine) Fail(kBadCall);
    std::string interpreter;
    if (!FindInterpreter(interpreter)) Fail(kBadCall);
    const std::vector<std::string> args = {"/C", dos::Cp437ToUtf8(run.CommandLine)};
    std::string said;
    dos::RunResult r = quote ? dos::Run(interpreter, args, said) : dos::Run(interpreter, args);
    if (quote) {
        run.UnpackerSaid = dos::HostTextToDos(said);
        run.UnpackerFailed = r.signaled || r.exitCode != 0;
    }
    if (!r.started) Fail(r.error == dos::kNoMemory ? kOutOfMemory : kBadCall);
    // The interpreter tells a program it could not start by these codes.
    if (!r.signaled && r.exitCode == command::kNoMemory) Fail(kOutOfMemory);
    if (!r.signaled && r.exitCode == command::kCannotStart) Fail(kBadCall);
}

void DeleteByPattern(const std::string& pattern) {
    size_t cut = pattern.find_last_of("\\:");
    std::string dir = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
    std::vector<std::string> names;
    dos::DirSearch search;
    for (int e = search.First(pattern, 0); e == dos::kOk; e = search.Next())
        names.push_back(search.Found().name);
    if (names.empty()) Fail(kFileNotFound);
    for (const std::string& name : names) {
        int e = dos::DeleteFile(dir + name);
        if (e == dos::kAccessDenied) Fail(kAccessError);
        if (e != dos::kOk && e != dos::kFileNotFound) Fail(CodeForDosError(e));
    }
}

void EmptyWorkingDirectory() {
    dos::DirSearch search;
    for (int e = search.First("*.*", dos::kHidden | dos::kSystem); e == dos::kOk; e = search.Next())
        if (search.Found().attr & (dos::kReadOnly | dos::kHidden | dos::kSystem))
            Check(dos::SetAttributes(search.Found().name, dos::kArchive));
    DeleteByPattern("*.*");
}

namespace {

// The run whose cycle is in progress, for the stop handler.
const RunState* g_cycling = nullptr;

// A run stopped by a signal leaves the working directory as it found it, so
// that the next run may start there: with the tree of an archive with
// folders gone too (the directory held no folder when it was unpacked).
void StopCycle() {
    try {
        if (g_cycling && g_cycling->FolderTree) EmptyWorkingTree();
        else EmptyWorkingDirectory();
    } catch (...) {
    }
}

}  // namespace

void RepackingCycle(RunState& run) {
    g_cycling = &run;
    dos::OnStop(StopCycle);
    struct Unhook {
        ~Unhook() {
            dos::OnStop(nullptr);  // the report is not the cycle's to remove
            g_cycling = nullptr;
        }
    } unhook;
    for (int32_t i = 1; i <= run.EntryCount; ++i) {
        bool goOn = false;
        try {
            goOn = RepackArchive(run, i);
        } catch (const StepFailure& f) {
            ErrorTrap(run, f.code);  // returns only to abort the cycle
        }
        if (!goOn) return;
    }
    run.CycleOk = true;
}

TrapOutcome ErrorTrap(RunState& run, int16_t code) {
    run.ErrorCode = code;
    run.ErrorLine = run.Line;
    if (run.ErrorLine == 410) return TrapOutcome::kResume;
    if (run.ErrorLine == 300) {
        run.CycleOk = false;
        return TrapOutcome::kAbortCycle;
    }
    if (run.ErrorLine == 100) Say(run.SearchSpec + " not found");
    Say("Error" + WholeNumberText(run.ErrorCode) + "at line" + WholeNumberText(run.ErrorLine));
    dos::Exit(0);
}

}  // namespace tuck
