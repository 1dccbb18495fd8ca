#include "dos/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "dos/batch.h"
#include "dos/claim.h"
#include "dos/console.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/hostdir.h"
#include "dos/keyboard.h"
#include "dos/names.h"

extern char** environ;

namespace dos {
namespace {

std::atomic<void (*)()> g_breakHandler{nullptr};
std::atomic<void (*)()> g_stopHandler{nullptr};

// Signal state, written by the handler: only lock-free atomics there.
std::atomic<int> g_signal{0};        // the first stopping signal, 0 for none
std::atomic<pid_t> g_childGroup{0};  // the group of the child Run waits for
std::atomic<bool> g_stopping{false}; // the watcher has been woken
pthread_t g_mainThread;
int g_wakePipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free atomics");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void StopSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
}

// What a run leaves when it is stopped from outside: no temporaries, and every
// file a batch moved aside back in its place.
void CleanUp() {
    RemoveTemporaries();
    RollBackBatches();
    ReleaseClaims();
    keyboard::Restore();
    console::Restore();
}

[[noreturn]] void EndBySignal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action ends the process
}

// Stops the program for a signal, in an ordinary thread (never the handler).
[[noreturn]] void Stop(int sig) {
    // A second signal waits: this thread is not to be parked in the handler
    // halfway through, nor the watcher woken to do it all again.
    sigset_t stops;
    StopSignalSet(stops);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    g_stopping = true;
    if (sig == SIGINT)
        if (void (*h)() = g_breakHandler.load()) h();
    if (void (*h)() = g_stopHandler.load()) h();
    CleanUp();
    EndBySignal(sig);
}

// Notes the signal and hands it on; never returns to a thread that runs the
// program's work while it is being stopped.
void OnSignal(int sig) {
    int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    if (!pthread_equal(pthread_self(), g_mainThread)) {
        // A worker thread: the program's own thread decides.
        pthread_kill(g_mainThread, sig);
        errno = saved;
        return;
    }
    if (pid_t group = g_childGroup.load()) {
        kill(-group, sig);  // Run sees the child end, then stops
        errno = saved;
        return;
    }
    if (!g_stopping.exchange(true)) {
        unsigned char b = static_cast<unsigned char>(g_signal.load());
        while (write(g_wakePipe[1], &b, 1) < 0 && errno == EINTR) {
        }
    }
    // The watcher cleans up and ends the process; this thread must not go on
    // with the work it was doing meanwhile.
    for (;;) pause();
}

void* Watch(void*) {
    unsigned char b = 0;
    while (read(g_wakePipe[0], &b, 1) < 0 && errno == EINTR) {
    }
    Stop(b);
}

// Last resort for a failure nothing caught: no temporaries are left behind.
void OnTerminate() {
    CleanUp();
    std::abort();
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

// Copies what the pipe brings to our standard output, keeping the last line
// that is not blank (each line kept to its first kLineKept bytes).
void Relay(int from, std::string& lastLine) {
    constexpr size_t kLineKept = 1024;
    std::string current;
    auto endLine = [&] {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        if (current.find_first_not_of(" \t\r") != std::string::npos) lastLine = current;
        current.clear();
    };
    char buf[4096];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(STDOUT_FILENO, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;  // nowhere to show it: it is still read to the end
            done += w;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') endLine();
            else if (current.size() < kLineKept) current += buf[i];
        }
    }
    endLine();
}

RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                std::string* lastLine) {
    RunResult r;
    console::Flush();
    keyboard::Restore();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (lastLine && pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    if (lastLine) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    // The child gets a group of its own, so that a signal reaches it once, from
    // here, and a clear signal mask. Signals wait until its group is noted.
    sigset_t stops, old, none;
    StopSignalSet(stops);
    sigemptyset(&none);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    if (int sig = g_signal.load()) Stop(sig);
    ShareListings();  // the child looks names up in folders already listed here
    int report = BeginChildReport();  // and tells what it changed in them
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), lastLine ? &actions : nullptr, &attr, argv.data(),
                         environ);
    ChildStarted(report);
    posix_spawnattr_destroy(&attr);
    if (lastLine) {
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
    }
    if (rc != 0) {
        EndChildReport(report);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (lastLine) close(fds[0]);
        r.error = rc == ENOMEM || rc == E2BIG ? kNoMemory : rc == EACCES ? kAccessDenied
                                                                          : kFileNotFound;
        return r;
    }
    r.started = true;
    g_childGroup = pid;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);  // a signal held meanwhile goes on now
    if (lastLine) {
        lastLine->clear();
        Relay(fds[0], *lastLine);
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    EndChildReport(report);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    g_childGroup = 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (int sig = g_signal.load()) Stop(sig);
    if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    return r;
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, nullptr);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              std::string& lastLine) {
    return Spawn(program, args, &lastLine);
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

namespace {

// The first line of a small file of the kernel's, without its newline.
std::string FirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, f)) line = buf;
        std::fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// Whole processors a CPU quota grants (at least one); 0 for no quota.
unsigned QuotaProcessors(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    long long n = quota / period;
    return n < 1 ? 1u : n > 4096 ? 4096u : unsigned(n);
}

// The tightest quota on a cgroup and its ancestors up to `mount`: a limit
// anywhere above applies too. A container sees its own cgroup as the root of
// the mount, so a path missing below the mount is walked up from as well.
unsigned CgroupQuota(const std::string& mount, std::string path, bool v2) {
    unsigned least = 0;
    for (;;) {
        std::string dir = mount + (path == "/" ? "" : path);
        unsigned n = 0;
        if (v2) {
            std::string max = FirstLine(dir + "/cpu.max");
            size_t blank = max.find(' ');
            if (blank != std::string::npos && max.compare(0, blank, "max") != 0)
                n = QuotaProcessors(std::atoll(max.c_str()), std::atoll(max.c_str() + blank + 1));
        } else {
            std::string quota = FirstLine(dir + "/cpu.cfs_quota_us");
            if (!quota.empty())
                n = QuotaProcessors(std::atoll(quota.c_str()), std::atoll(FirstLine(dir + "/cpu.cfs_period_us").c_str()));
        }
        if (n && (!least || n < least)) least = n;
        if (path.empty() || path == "/") return least;
        size_t cut = path.rfind('/');
        path = cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
    }
}

// The processors the CPU quotas of this process's cgroups grant, v2 (cpu.max)
// and v1 (cpu.cfs_quota_us), at their usual mounts; 0 when none limits it.
unsigned CgroupProcessors() {
    unsigned least = 0;
    FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (!f) return 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        // "ID:CONTROLLERS:PATH"; v2 is the line with ID 0 and no controllers.
        std::string line = buf;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        unsigned n = 0;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            n = CgroupQuota("/sys/fs/cgroup", path, true);
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            n = CgroupQuota("/sys/fs/cgroup/cpu", path, false);
            if (!n) n = CgroupQuota("/sys/fs/cgroup/" + controllers, path, false);
        }
        if (n && (!least || n < least)) least = n;
    }
    std::fclose(f);
    return least;
}

}  // namespace

unsigned UsableProcessors() {
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = unsigned(CPU_COUNT(&set));
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? unsigned(online) : 1;
    }
    unsigned quota = CgroupProcessors();
    return quota && quota < n ? quota : n;
}

unsigned FreeProcessors(unsigned usable) {
    if (usable <= 1) return 1;
    double others = 0;
    std::string given = GetEnv("DOS_LOAD");
    if (!given.empty()) {
        others = std::atof(given.c_str());
    } else {
        // "0.52 0.58 0.59 3/345 12345": this process is one of the 3 running.
        double load = 0;
        unsigned running = 0, total = 0;
        if (std::sscanf(FirstLine("/proc/loadavg").c_str(), "%lf %*f %*f %u/%u", &load, &running, &total) != 3)
            return usable;
        others = std::min(load, running ? double(running - 1) : 0.0);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) online = 1;
    if (others <= 0) return usable;
    double busy = others >= double(online) ? double(usable) : others * double(usable) / double(online);
    double left = double(usable) - busy;
    return left < 1 ? 1u : unsigned(left + 0.5);
}

void Startup() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit([] {
        keyboard::Restore();
        console::Restore();
    });
    std::set_terminate(OnTerminate);
    g_mainThread = pthread_self();
    // The watcher starts with every signal blocked, so the handler never runs
    // on it, and waits for the handler's word.
    if (pipe2(g_wakePipe, O_CLOEXEC) == 0) {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_t watcher;
        if (pthread_create(&watcher, nullptr, Watch, nullptr) == 0) pthread_detach(watcher);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // Past a file size limit (ulimit -f) a write then fails with EFBIG, which
    // every writer takes as a full disk and cleans up after, instead of the
    // signal ending the program with its temporaries left behind.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    // One signal at a time: a second waits for the first to be handed on.
    StopSignalSet(sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    // A run started to outlive its terminal (nohup) keeps ignoring the hang-up.
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void OnBreak(void (*handler)()) {
    Startup();
    g_breakHandler = handler;
}

void OnStop(void (*handler)()) { g_stopHandler = handler; }

void Exit(int code) {
    CleanUp();
#if defined(DOS_EXIT_RUNS_HANDLERS)
    // gcov writes its counts and LeakSanitizer looks for leaks at exit; only
    // the program's own thread may run the exit handlers.
    if (pthread_equal(pthread_self(), g_mainThread)) std::exit(code);
#endif
    std::_Exit(code);
}

int Main(int argc, char** argv, const char* name, int (*body)(int, char**), int noMemoryCode,
         int systemErrorCode) {
    Startup();
    int code;
    std::string why;
    try {
        code = body(argc, argv);
        console::Flush();
        return code;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        code = noMemoryCode;
    } catch (const std::system_error& e) {
        why = std::string("the system refused a resource (") + e.what() + ")";
        code = systemErrorCode;
    }
    // Whatever was unwound has removed its own temporaries; the rest goes now.
    try {
        console::WriteLine(std::string(name) + ": " + why + "; stopped");
    } catch (...) {
    }
    Exit(code);
}

}  // namespace dos
