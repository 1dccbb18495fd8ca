#include "dos/process.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dos/batch.h"
#include "dos/console.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/keyboard.h"
#include "dos/names.h"

extern char** environ;

namespace dos {
namespace {

void (*g_breakHandler)() = nullptr;
volatile sig_atomic_t g_childRunning = 0;

// What a run leaves when it is stopped from outside: no temporaries, and every
// file a batch moved aside back in its place.
void CleanUp() {
    RemoveTemporaries();
    RollBackBatches();
    keyboard::Restore();
    console::Restore();
}

// Ctrl-Break, and the signals that end a program (kill, a closed terminal).
// Only Ctrl-Break runs the program's handler; each ends the program by the
// signal it got.
void OnSignal(int sig) {
    if (sig == SIGINT && g_breakHandler) g_breakHandler();
    CleanUp();
    signal(sig, SIG_DFL);
    raise(sig);
}

bool IsExecutableFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string StripProgramExt(const std::string& s) {
    std::string up = Upper(s);
    if (up.size() > 4 && (up.compare(up.size() - 4, 4, ".EXE") == 0 ||
                          up.compare(up.size() - 4, 4, ".COM") == 0))
        return s.substr(0, s.size() - 4);
    return s;
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    RunResult r;
    console::Flush();
    keyboard::Restore();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        r.error = rc == ENOMEM || rc == E2BIG ? kNoMemory : rc == EACCES ? kAccessDenied
                                                                          : kFileNotFound;
        return r;
    }
    r.started = true;
    g_childRunning = 1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    g_childRunning = 0;
    if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    return r;
}

bool FindOnPath(std::string_view word, std::string& hostPath) {
    std::string w(word);
    if (w.find_first_of("\\/:") != std::string::npos) return ResolveProgram(w, hostPath);
    std::string name = Lower(StripProgramExt(w));
    if (name.empty()) return false;
    std::string path = GetEnv("PATH");
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find(':', i);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(i, end - i);
        i = end + 1;
        if (dir.empty()) continue;
        std::string cand = dir + "/" + name;
        if (IsExecutableFile(cand)) {
            hostPath = cand;
            return true;
        }
    }
    return false;
}

bool ResolveProgram(std::string_view pathIn, std::string& hostPath) {
    std::string path(pathIn);
    if (path.empty()) return false;
    if (path[0] == '/') {
        hostPath = path;
        return IsExecutableFile(path);
    }
    Resolved r = Resolve(path);
    if (!r.error && r.exists && !r.isDir && IsExecutableFile(r.host)) {
        hostPath = r.host;
        return true;
    }
    std::string bare = StripProgramExt(path);
    if (bare == path) return false;
    r = Resolve(bare);
    if (!r.error && r.exists && !r.isDir && IsExecutableFile(r.host)) {
        hostPath = r.host;
        return true;
    }
    // A lower-case host name that is not found by its upper-case DOS form.
    if (!r.error && !r.hostDir.empty()) {
        std::string lower = r.hostDir + "/" + Lower(r.name);
        if (IsExecutableFile(lower)) {
            hostPath = lower;
            return true;
        }
    }
    return false;
}

std::string SelfDirectory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    return p.substr(0, p.rfind('/'));
}

std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], cp437;
        if (Utf8ToCp437(arg, cp437)) arg = cp437;
        if (i > 1) tail += ' ';
        tail += arg;
    }
    return tail;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return SplitCommandTail(CommandTail(argc, argv));
}

unsigned UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1;
}

void Startup() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit([] {
        keyboard::Restore();
        console::Restore();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // One clean-up at a time: a second signal waits for the first to finish.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void OnBreak(void (*handler)()) {
    Startup();
    g_breakHandler = handler;
}

void Exit(int code) {
    CleanUp();
    std::_Exit(code);
}

}  // namespace dos
