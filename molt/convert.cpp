#include "molt/convert.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dos/batch.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/names.h"
#include "molt/exitcodes.h"
#include "molt/log.h"
#include "molt/preflight.h"
#include "molt/prove.h"
#include "molt/startup.h"
#include "molt/state.h"
#include "molt/text.h"
#include "molt/workdir.h"

namespace molt {
namespace {

constexpr std::string_view kTildes =
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";

// A step fails by its exit code, or when a signal ended the program before it
// could give one (then nothing after it may trust what it left).
bool StepFailed(const dos::RunResult& r, bool packing) {
    if (r.signaled) {
        BrokenOff(r.signal);
        return true;
    }
    return CheckExitCode(r.exitCode, packing);
}

// True when the file exists and is not the one that was there before (or was
// not there at all): only such a file can be the work of this conversion.
bool MadeSince(std::string_view path, const dos::FileIdentity& before) {
    dos::FileIdentity now = dos::Identify(path);
    return now.exists && now != before;
}

// Opens the new archive, refusing one that this conversion did not make or update.
bool OpenNewFile(std::string_view path, const dos::FileIdentity& before) {
    if (!MadeSince(path, before)) return false;
    return run.NewFile.Open(path, dos::File::kReadWrite) == 0;
}

std::string Step(int n) { return Cat({"ConvertArchive step ", std::to_string(n)}); }

// Thrown by ConversionFailed under option C, caught by the search.
struct FailedConversion {};
// Set once this conversion has made the work directory. Read by the stop
// handler, which may run on another thread.
std::atomic<bool> g_madeWorkDir{false};

// Why a file could not be deleted, in words.
std::string DeleteFailure(std::string_view path, int error) {
    uint8_t attr = 0;
    if (error == dos::kAccessDenied && dos::GetAttributes(path, attr) == 0 && (attr & dos::kReadOnly))
        return "it is read-only";
    if (error == dos::kAccessDenied) return "access denied";
    return Cat({"DOS error ", IntText(error)});
}

// While a conversion runs from its freeze to the deletion of its source, a note
// in the source's folder names the source. What a killed run's note names
// (DOS name -> the note) is read once a run.
constexpr const char* kNoteTag = "molt";
std::map<std::string, std::string> g_killedRuns;

// LHARC is told what this run saw of the file it is to write, so that it
// replaces nothing that another program changed since (another molt, say,
// whose source would then be given up on a proof that no longer holds).
dos::RunResult RunReplacing(std::string_view path, std::string_view arguments,
                            const dos::FileIdentity& seen) {
    setenv(dos::kReplaceOnlyVariable, dos::IdentityText(seen).c_str(), 1);
    dos::RunResult r = RunProgram(path, arguments);
    unsetenv(dos::kReplaceOnlyVariable);
    return r;
}

// 22-23 and 24-30: the date passes on, the source goes, the sizes are logged.
// lacking: what of the source the new archive cannot hold; then the source stays.
void FinishConversion(const std::string& source, const std::string& lacking) {
    if (run.KeepDate) {
        LogLine(Cat({TimeText(), " - Setting file time & date."}));
        run.NewFile.SetStamp(uint16_t(run.OldStamp >> 16), uint16_t(run.OldStamp & 0xFFFF));
        Screen("");
    }
    if (run.DeleteSource && !lacking.empty()) {
        LogLine(Cat({TimeText(), " - Keeping original file: ", source}));
        TimedLine(lacking);
    } else if (run.DeleteSource) {
        LogLine(Cat({TimeText(), " - Deleting original file: ", source}));
        if (int e = dos::DeleteFile(source))
            RedLine(Cat({"File ", source, " could not be deleted: ", DeleteFailure(source, e)}));
    }
    LogLine(Cat({"Original File Size : ", IntText(run.OldSize), " bytes"}));
    int64_t size = 0;
    if (int e = run.NewFile.Size(size)) Fatal(e, Step(25));
    run.NewSize = int32_t(uint32_t(size));
    LogLine(Cat({"New File Size      : ", IntText(run.NewSize), " bytes"}));
    LogLine(Cat({"Bytes Saved        : ",
                 IntText(int32_t(uint32_t(run.OldSize) - uint32_t(run.NewSize))), " bytes"}));
    LogLine(Cat({"Time Ended         : ", TimeText()}));
    if (int e = run.NewFile.Close()) Fatal(e, Step(29));
    ++run.ConvertedCount;
}

}  // namespace

dos::RunResult RunProgram(std::string_view path, std::string_view arguments) {
    Text<79> program = path;
    Text<126> tail = arguments;
    std::string host;
    if (!dos::ResolveProgram(program, host)) {
        dos::RunResult notStarted;
        notStarted.error = 2;
        return notStarted;
    }
    // Each word as a host program takes its arguments: the UTF-8 form of the
    // DOS text, as the command interpreter passes them. Raw bytes above 127
    // could read as UTF-8 of other DOS characters.
    std::vector<std::string> words;
    for (const std::string& w : dos::SplitCommandTail(tail)) words.push_back(dos::Cp437ToUtf8(w));
    return dos::Run(host, words);
}

void SearchArchives() {
    LogLine(kTildes);
    LogLine(Cat({TimeText(), " on ", DateText(), " - Searching for: ", run.SearchPath}));
    if (!SearchPathFits()) FinishRun(true);
    g_killedRuns.clear();
    for (const auto& [path, text] : dos::DeadNotes(run.ArchiveDir.view(), kNoteTag)) {
        if (dos::Exists(Cat({run.ArchiveDir, text}))) g_killedRuns[text] = path;
        else dos::RemoveDeadNote(path);  // killed when its source had gone: nothing left to do
    }
    dos::DirSearch search;
    int found = search.First(run.SearchPath, 0);
    // Archives that no DOS name reaches are never converted; say which.
    for (const dos::FoldedName& f : search.Folded()) {
        std::string_view name = f.name;
        size_t dot = name.rfind('.');
        std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
        if (ext != ".ARC" && ext != ".PAK" && ext != ".ZIP") continue;
        LogLine(Cat({"Passed over        : ", run.ArchiveDir, f.name}));
        LogLine(Cat({"  (the host files ", dos::HostNamesText(f.hosts), " have that one DOS name)"}));
    }
    for (int e = found; e == 0; e = search.Next()) {
        run.ArchivePath = Cat({run.ArchiveDir, search.Found().name});
        run.FoundSize = search.Found().size;
        if (!IsArchive()) continue;
        try {
            ConvertArchive();
        } catch (const FailedConversion&) {
            ++run.FailedCount;
        }
    }
}

void StopConversion() {
    if (g_madeWorkDir) DropWorkDir(run.WorkDir);
}

void ConversionFailed() {
    dos::RemoveNote(run.ArchiveDir.view(), kNoteTag);  // nothing of it to finish later
    if (!run.ContinueAfterFailure) FinishRun(true);
    run.SourceFile.Close();
    run.NewFile.Close();
    if (g_madeWorkDir) RemoveWorkDir(run.WorkDir);
    g_madeWorkDir = false;
    TimedLine(Cat({"File ", run.ArchivePath, " left as it was; going on."}));
    throw FailedConversion{};
}

bool IsArchive() {
    run.ArcFlag = run.PakFlag = run.ZipFlag = false;
    SplitPath(run.ArchivePath, run.ArchiveDir, run.ArchiveName, run.ArchiveExt);
    run.ArcFlag = run.ArchiveExt == ".ARC";
    run.PakFlag = run.ArchiveExt == ".PAK";
    run.ZipFlag = run.ArchiveExt == ".ZIP";
    return run.ArcFlag || run.PakFlag || run.ZipFlag;
}

void ConvertArchive() {
    const std::string source = Cat({run.ArchiveDir, run.ArchiveName, run.ArchiveExt});
    const std::string base = Cat({run.ArchiveDir, run.ArchiveName});
    const std::string lzh = base + ".LZH", com = base + ".COM", exe = base + ".EXE";

    // 1-2
    run.OldSize = int32_t(run.FoundSize);
    if (run.KeepDate) {
        if (int e = run.SourceFile.Open(run.ArchivePath, dos::File::kReadWrite)) Fatal(e, Step(2));
        uint16_t date = 0, time = 0;
        run.SourceFile.GetStamp(date, time);
        run.OldStamp = uint32_t(date) << 16 | time;
        if (int e = run.SourceFile.Close()) Fatal(e, Step(2));
    }

    // 3-6
    LogLine("");
    LogLine("---");
    LogLine("");
    LogLine(Cat({"Time Begun         : ", TimeText()}));
    LogLine(Cat({"File Name          : ", source}));
    Screen(Cat({"File Size          : ", IntText(run.OldSize), " bytes"}));
    Screen("");

    // Before anything runs: nothing cut, nothing of the user's in the way.
    Commands commands;
    if (run.PakFlag) {
        commands.unpacker = run.PakUnpacker.str();
        commands.unpackTail = Cat({" x ", source, " ", run.WorkDir});
    } else {
        commands.unpacker = (run.ZipFlag ? run.ZipUnpacker : run.ArcUnpacker).str();
        commands.unpackTail = Cat({" ", source, " ", run.WorkDir});
    }
    commands.freezeTail = Cat({" a ", base, " ", run.WorkDir, "\\*.*"});
    commands.selfExtractTail = Cat({" s ", base, " ", run.ArchiveDir});
    if (!CommandsFit(commands)) ConversionFailed();
    // A run killed after its freeze left a proven archive: that conversion is
    // finished now rather than refused for ever. So is one whose source is
    // read-only and could not go: it is passed over, as it stands.
    std::string made;
    const std::string sourceName = Cat({run.ArchiveName, run.ArchiveExt});
    auto killed = g_killedRuns.find(sourceName);
    uint8_t attr = 0;
    const bool readOnly = dos::GetAttributes(source, attr) == 0 && (attr & dos::kReadOnly);
    std::string lacking;
    if ((killed != g_killedRuns.end() || readOnly) && FinishedBefore(source, base, made, lacking)) {
        if (killed == g_killedRuns.end()) {
            TimedLine(Cat({source, " is read-only and already in ", made, "; passed over."}));
            return;
        }
        TimedLine(Cat({made, " holds every member: finishing a stopped run."}));
        if (run.NewFile.Open(made, dos::File::kReadWrite) != 0) OpenFailure();
        Screen("");
        // With S the run had still to delete the archive its program came from.
        if (run.SelfExtract && dos::Exists(lzh) && ArchiveHolds(made, proof::Kind::LzhProgram, lzh))
            dos::DeleteFile(lzh);
        FinishConversion(source, lacking);
        dos::RemoveDeadNote(killed->second);
        g_killedRuns.erase(killed);
        return;
    }
    if (killed != g_killedRuns.end()) {
        // That run got no further than its freeze: with S, the archive it froze
        // (nothing else held that name, or the run would not have begun) goes.
        std::string frozen;
        if (run.SelfExtract && !dos::Exists(com) && !dos::Exists(exe) && dos::Exists(lzh)) {
            run.SelfExtract = false;
            if (FinishedBefore(source, base, frozen, lacking)) dos::DeleteFile(lzh);
            run.SelfExtract = true;
        }
        dos::RemoveDeadNote(killed->second);
        g_killedRuns.erase(killed);
    }
    // What the new archive may replace, as seen here, where it is checked.
    const dos::FileIdentity lzhSeen = dos::Identify(lzh), exeSeen = dos::Identify(exe);
    std::vector<proof::MemberFact> existing;
    if (!NothingWrittenOver(source, base, existing)) ConversionFailed();

    // 7-8
    g_madeWorkDir = false;
    if (dos::MakeDir(run.WorkDir) != 0) {
        LogLine(Cat({kBell, TimeText(), " - Directory ", run.WorkDir,
                     " is present. Please remove it."}));
        ConversionFailed();
    }
    g_madeWorkDir = true;
    Screen(Cat({"Unarcing file to ", run.WorkDir}));

    // 9-11: unpack
    dos::RunResult r = RunProgram(commands.unpacker, commands.unpackTail);
    if (StepFailed(r, false)) ConversionFailed();
    if (!r.started) ConversionFailed();

    // 12-15: freeze. Whether LHARC started is judged by what it left (step 20).
    Screen("");
    Screen("Freezing file(s) to original directory.");
    const dos::FileIdentity lzhBefore = dos::Identify(lzh);
    // A folder that takes no note takes no new archive either: a failed step,
    // and what was unpacked goes, or every later run would stop on it.
    if (int e = dos::WriteNote(run.ArchiveDir.view(), kNoteTag, sourceName)) {
        RedLine(Cat({"File ", source, " kept; its folder cannot be written: ", dos::ErrorText(e)}));
        RemoveWorkDir(run.WorkDir);
        g_madeWorkDir = false;
        ConversionFailed();
    }
    r = RunReplacing(run.LharcProgram, commands.freezeTail, lzhSeen);
    if (StepFailed(r, true)) ConversionFailed();
    const bool frozen = MadeSince(lzh, lzhBefore);
    // The freeze's archive goes only while it is still that file.
    const dos::FileIdentity lzhMade = dos::Identify(lzh);
    auto dropFrozen = [&] {
        if (dos::Identify(lzh) == lzhMade) dos::DeleteFile(lzh);
    };
    Screen("");

    // 16: self-extracting program, only from an archive that the freeze made;
    // an older ".LZH" is neither made into a program nor deleted.
    const dos::FileIdentity comBefore = dos::Identify(com), exeBefore = dos::Identify(exe);
    if (run.SelfExtract) {
        LogLine(Cat({TimeText(), " - Creating self-extracting executable file."}));
        if (frozen) {
            r = RunReplacing(run.LharcProgram, commands.selfExtractTail, exeSeen);
            if (StepFailed(r, true)) {
                // Going on, the archive is left as it was, and so is its folder:
                // the freeze's archive (no file had its name) would stop every
                // later conversion of it.
                if (run.ContinueAfterFailure) dropFrozen();
                ConversionFailed();
            }
            dropFrozen();
        }
        Screen("");
    }

    // 17-19
    Screen("Removing work directory and deleting files in it.");
    Screen("");
    RemoveWorkDir(run.WorkDir);
    g_madeWorkDir = false;
    Screen("");

    // 20-21: an unchanged older file counts as missing.
    made.clear();
    if (run.SelfExtract) {
        if (OpenNewFile(com, comBefore)) made = com;
        else if (OpenNewFile(exe, exeBefore)) made = exe;
        else OpenFailure();
    } else if (OpenNewFile(lzh, lzhBefore)) {
        made = lzh;
    } else {
        OpenFailure();
    }
    Screen("");

    // The source goes, and its date passes on, only on proof that the new
    // archive holds it whole; a failed proof is a failed step.
    if (!SourceHeld(source, made, existing, lacking)) {
        run.NewFile.Close();
        ConversionFailed();
    }

    FinishConversion(source, lacking);
    dos::RemoveNote(run.ArchiveDir.view(), kNoteTag);
}

}  // namespace molt
