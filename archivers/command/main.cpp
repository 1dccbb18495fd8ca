// command: the command interpreter that tuck starts. It takes "/C" and a DOS
// command line, runs the built-in "copy" itself, and starts anything else as a
// program found along PATH with the rest of the line as its arguments, split at
// blanks. No shell ever sees the line: nothing is redirected, piped or expanded.
//
// Exit codes: a started program's own; kDone or kFailed for copy and for a bad
// command line; kCannotStart or kNoMemory when the program could not be started.
#include <string>
#include <vector>

#include "archivers/common/command_codes.h"
#include "dos/batch.h"
#include "dos/console.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/names.h"
#include "dos/process.h"

namespace {

void Say(const std::string& text) { dos::console::WriteLine(text); }

int CopyFailed(const std::string& why) {
    Say(why);
    Say("        0 file(s) copied");
    return command::kFailed;
}

// The file a copy writes: a destination that is a directory receives the file
// under its own name.
std::string Target(const std::string& dest, const std::string& sourceName) {
    if (dest.empty()) return sourceName;
    if (dest.back() == '\\' || dest.back() == ':') return dest + sourceName;
    if (dos::IsDirectory(dest)) return dest + "\\" + sourceName;
    return dest;
}

// A name DOS can hold and no device: anything else would make a file that no
// DOS program can name again, or write to a device.
bool IsFileName(const std::string& name) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                           "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    std::string base = dos::Upper(name.substr(0, name.find('.')));
    for (const char* d : kDevices)
        if (base == d) return false;
    return dos::IsValidName83(dos::Upper(name));
}

std::string MessageFor(int dosError) {
    switch (dosError) {
    case dos::kPathNotFound:
    case dos::kInvalidDrive: return "Invalid directory";
    case dos::kDiskFull: return "Insufficient disk space";
    case dos::kFileNotFound: return "File not found";
    case dos::kChangedMeanwhile: return "Sharing violation";  // another program had the file
    default: return "Access denied";
    }
}

// copy SOURCE [DEST]: one file, its date and time kept, the destination
// replaced whole or not at all. A read-only destination is refused.
int Copy(const std::string& arguments) {
    dos::Location here;
    std::string why;
    if (!dos::CurrentLocation(here, why)) return CopyFailed(why);
    std::vector<std::string> words;
    for (const std::string& w : dos::SplitCommandTail(arguments))
        if (w[0] != '/') words.push_back(w);  // /A /B /V change nothing here
    if (words.empty()) return CopyFailed("Required parameter missing");
    if (words.size() > 2) return CopyFailed("Too many parameters - " + words[2]);
    const std::string& source = words[0];
    std::string dest = words.size() > 1 ? words[1] : std::string();
    if (dos::HasWildcards(source) || dos::HasWildcards(dest))
        return CopyFailed("Wildcards are not supported by this copy");

    dos::Resolved from = dos::Resolve(source);
    if (from.error || !from.exists || from.isDir) return CopyFailed("File not found - " + source);
    std::string target = Target(dest, from.name);
    dos::Resolved to = dos::Resolve(target);
    if (!to.error && !to.name.empty() && !to.isDir && !IsFileName(to.name))
        return CopyFailed("Invalid destination name - " + to.name);
    dos::FileIdentity a = dos::Identify(source), b = dos::Identify(target);
    if (b.exists && a.device == b.device && a.inode == b.inode)
        return CopyFailed("File cannot be copied onto itself");

    uint16_t date = 0, time = 0;
    dos::File in;
    if (int e = in.Open(source, dos::File::kRead)) return CopyFailed(MessageFor(e));
    if (int e = in.GetStamp(date, time)) return CopyFailed(MessageFor(e));
    dos::AtomicOutput out;
    if (int e = out.Begin(target)) return CopyFailed(MessageFor(e));
    dos::FileIdentity caller;
    if (dos::ExpectedByCaller(caller)) out.Expect(caller);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        size_t got = 0;
        if (int e = in.Read(buffer.data(), buffer.size(), got)) return CopyFailed(MessageFor(e));
        if (got == 0) break;
        if (int e = out.Write(buffer.data(), got)) return CopyFailed(MessageFor(e));
    }
    if (int e = out.Commit(date, time, dos::kArchive)) return CopyFailed(MessageFor(e));
    Say("        1 file(s) copied");
    return command::kDone;
}

// A program along PATH or, failing that, one installed beside this interpreter,
// so that an installed set of archivers works without PATH naming its folder.
// PATH comes first: a user's own archiver there is the one the user chose.
bool FindProgram(const std::string& word, std::string& host) {
    if (dos::FindOnPath(word, host)) return true;
    if (word.find_first_of("\\/:") != std::string::npos) return false;
    std::string name = dos::Upper(word);
    for (const char* ext : {".COM", ".EXE"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0) name.resize(name.size() - 4);
    std::string lower;
    for (char c : name) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return !lower.empty() && dos::ResolveProgram(dos::SelfDirectory() + "/" + lower, host);
}

// Any other command: a program along PATH (or beside the interpreter), with the
// rest of the line as its arguments.
int StartProgram(const std::string& word, const std::string& arguments) {
    std::string host;
    if (!FindProgram(word, host)) {
        Say("Bad command or file name");
        return command::kCannotStart;
    }
    std::vector<std::string> args;
    for (const std::string& w : dos::SplitCommandTail(arguments)) args.push_back(dos::Cp437ToUtf8(w));
    dos::RunResult r = dos::Run(host, args);
    if (!r.started) {
        if (r.error == dos::kNoMemory) {
            Say("Insufficient memory");
            return command::kNoMemory;
        }
        Say("Bad command or file name");
        return command::kCannotStart;
    }
    if (r.signaled) return 128 + (r.signal & 127);
    return r.exitCode;
}

int Interpret(const std::string& tail) {
    size_t i = tail.find_first_not_of(' ');
    if (i == std::string::npos || tail.size() < i + 2 || tail[i] != '/' ||
        dos::UpperChar(tail[i + 1]) != 'C') {
        Say("Usage: command /C command-line");
        return command::kFailed;
    }
    std::string line = tail.substr(i + 2);
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return command::kDone;
    line.erase(0, start);
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (dos::Upper(word) == "COPY") return Copy(rest);
    return StartProgram(word, rest);
}

}  // namespace

static int Body(int argc, char** argv) {
    dos::Exit(Interpret(dos::CommandTail(argc, argv)));
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "COMMAND", Body, command::kNoMemory, command::kNoMemory); }
