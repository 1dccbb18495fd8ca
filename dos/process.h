// Starting programs, the environment, signals and the end of a run.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct RunResult {
    bool started = false;  // false: the program could not be started
    int error = 0;         // when not started: 2 not found, 5 access, 8 no memory
    int exitCode = 0;      // the program's exit code when it ended normally
    bool signaled = false; // ended by a signal
    int signal = 0;
};

// Starts a host program with the given arguments (never through a shell), in a
// process group of its own, waits for it, and reports how it ended. The console
// is flushed and the terminal put back in its normal mode while it runs. A
// signal that comes meanwhile goes on to the child's group; once the child has
// ended, the program stops by it (see Startup) and Run does not return.
RunResult Run(const std::string& hostProgram, const std::vector<std::string>& args);
// The same, with the program's standard output passed on to ours as it comes
// (through a pipe: the program sees no terminal); lastLine is its last line
// that is not blank, as host text, so that a caller can quote what it said.
RunResult Run(const std::string& hostProgram, const std::vector<std::string>& args,
              std::string& lastLine);

// A program named by a DOS command word, found along PATH under its lower-case
// host name; a ".COM" or ".EXE" ending is ignored. A word with a path is resolved
// as ResolveProgram does.
bool FindOnPath(std::string_view word, std::string& hostPath);

// A program path as a configuration names it: a DOS path through the drives,
// where a name ending in ".EXE" or ".COM" that does not exist is tried without
// the ending (also in lower case); a host path beginning with '/' as it stands.
bool ResolveProgram(std::string_view path, std::string& hostPath);

// The host folder that holds the running program.
std::string SelfDirectory();

std::string GetEnv(const char* name);  // "" when unset

// The command tail a DOS program is given: its arguments in code page 437 (an
// argument with no such form is kept as it is, and names no DOS file), joined by
// single blanks.
std::string CommandTail(int argc, char** argv);
// That tail split at blanks into words, as a DOS C runtime does.
std::vector<std::string> Arguments(int argc, char** argv);

// The processors this process may use: its affinity (taskset, cpusets), narrowed
// to the whole processors that its cgroups' CPU quota grants (cpu.max, or
// cpu.cfs_quota_us under cgroup v1).
unsigned UsableProcessors();

// Of `usable` processors, those that other work leaves free now: the tasks
// running on the machine besides this one, spread evenly over its online
// processors, are taken from `usable` (at least one is left). Other tasks are
// the lesser of those runnable this moment and the last minute's load, so
// neither a passing burst nor work that just ended counts. DOS_LOAD, when set
// to a number, is taken as that count instead.
unsigned FreeProcessors(unsigned usable);

// Sets up the console and keyboard for a run: they are put back at exit.
//
// Signals are taken as a build tool takes them. The handler of SIGINT, SIGTERM
// and SIGHUP only notes the signal: while Run waits for a child, it passes the
// signal on to the child's process group and Run, once the child has ended,
// stops the program; otherwise a watcher thread stops it while the interrupted
// thread waits. Stopping runs outside the handler: SIGINT with a Ctrl-Break
// handler runs that handler; else the stop handler, then the platform's own
// clean-up (the temporaries of unfinished writes removed, every unfinished
// Batch rolled back), and the program ends by the signal it got.
void Startup();
// Ctrl-C (DOS's Ctrl-Break): the handler should write its message and call
// Exit; when it returns, the program stops as for the other signals.
void OnBreak(void (*handler)());
// What the program itself clears when a signal stops it (null: nothing). It
// must not throw; it may run on the watcher thread while the program's own
// thread waits wherever the signal found it.
void OnStop(void (*handler)());
// Ends at once after the same clean-up. Static destructors and exit handlers
// do not run, except in coverage and sanitizer builds, where they report.
[[noreturn]] void Exit(int code);

// The archivers' main: Startup, then body. Memory that cannot be had
// (std::bad_alloc) or a thread or lock the system refuses (std::system_error),
// here or on a worker thread that hands it on, ends the program with a line
// naming it and the program's exit code for it, after the clean-up above.
int Main(int argc, char** argv, const char* name, int (*body)(int, char**), int noMemoryCode,
         int systemErrorCode);

}  // namespace dos
