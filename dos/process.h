// Starting programs, the environment, Ctrl-Break and the end of a run.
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

// Starts a host program with the given arguments (never through a shell), waits
// for it, and reports how it ended. The console is flushed and the terminal put
// back in its normal mode while it runs.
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
void Startup();
// On Ctrl-C (DOS's Ctrl-Break) the handler runs in place of the program; it
// should write its message and call Exit. Without one, or when it returns, the
// program ends as an interrupted program does. Either way, and on SIGTERM and
// SIGHUP too, the temporaries of unfinished AtomicOutputs are removed and
// every unfinished Batch is rolled back.
void OnBreak(void (*handler)());
// Ends at once (no destructors run) after the same clean-up.
[[noreturn]] void Exit(int code);

}  // namespace dos
