#include "dos/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "dos/errors.h"
#include "dos/find.h"
#include "dos/names.h"
#include "dos/stamp.h"

namespace dos {
namespace {

// Live batches, where a signal handler can reach them.
constexpr int kMaxBatches = 16;
Batch* volatile g_batches[kMaxBatches];

std::atomic<int> g_failRenameAt{0};
std::atomic<int> g_failSignal{0};
std::atomic<int> g_renames{0};

// Keeps the platform's signals away while a batch's records change, so that a
// handler never sees one half made.
class Shield {
public:
    Shield() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~Shield() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

int Err() { return FromErrno(errno); }

// A hidden name in dir that nothing has; the file is created empty (O_EXCL) so
// that no one else takes the name.
bool NewHiddenFile(const std::string& dir, std::string& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "/.dos-%d-b%u.tmp", int(getpid()), counter++);
        std::string p = dir + suffix;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            path = p;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// A hidden name in dir that does not exist now.
std::string FreeHiddenName(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "/.dos-%d-a%u.tmp", int(getpid()), counter++);
        std::string p = dir + suffix;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
    }
}

// Renames without ever replacing what is at `to`.
int Move(const std::string& from, const std::string& to) {
    int n = ++g_renames;
    if (g_failRenameAt != 0 && n == g_failRenameAt) {
        if (g_failSignal == 0) return kAccessDenied;
        raise(g_failSignal);
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
    if (errno != EINVAL && errno != ENOSYS) return Err();
    // A file system without the flag: look, then rename.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return kFileExists;
    return rename(from.c_str(), to.c_str()) == 0 ? kOk : Err();
}

void Register(Batch* b) {
    Shield s;
    for (auto& slot : g_batches)
        if (!slot) {
            slot = b;
            return;
        }
}

void Unregister(Batch* b) {
    Shield s;
    for (auto& slot : g_batches)
        if (slot == b) slot = nullptr;
}

}  // namespace

Batch::~Batch() { Abort(); }

int Batch::Open(std::string_view dosDir) {
    Abort();
    if (int e = folder_.Open(dosDir)) return e;
    Resolved probe = folder_.Entry("X");
    hostDir_ = probe.hostDir;
    drive_ = probe.drive;
    open_ = true;
    committed_ = false;
    g_renames = 0;
    Register(this);
    return kOk;
}

int Batch::Begin(const std::string& dosName) {
    if (!open_ || file_.IsOpen()) return kInvalidHandle;
    std::string name = Upper(dosName);
    if (!IsValidName83(name) || IsDeviceName(name)) return kAccessDenied;
    Resolved r = folder_.Entry(name);
    if (r.error || r.isDir) return kAccessDenied;
    struct stat st;
    if (r.exists && stat(r.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return kAccessDenied;
    for (const Entry& e : entries_)
        if (e.target == r.host) return kAccessDenied;
    std::string temp;
    if (!NewHiddenFile(hostDir_, temp)) return Err();
    {
        Shield s;
        entries_.emplace_back();
        entries_.back().temp = temp;
        entries_.back().target = r.host;
    }
    return file_.OpenHost(temp, File::kWrite);
}

int Batch::End(uint16_t date, uint16_t time, uint8_t attr) {
    if (!file_.IsOpen() || entries_.empty()) return kInvalidHandle;
    int e = file_.SetStamp(date, time);
    int c = file_.Close();
    if (!e) e = c;
    Entry& last = entries_.back();
    if (!e && (attr & kReadOnly)) e = chmod(last.temp.c_str(), 0444) == 0 ? kOk : Err();
    last.state = kWritten;
    return e;
}

int Batch::Commit() {
    if (!open_ || file_.IsOpen()) return kInvalidHandle;
    // What would stop a file from being replaced is refused before anything is.
    for (const Entry& e : entries_) {
        struct stat st;
        if (stat(e.target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
            return kAccessDenied;
    }
    g_renames = 0;
    for (Entry& e : entries_) {
        struct stat st;
        bool exists = lstat(e.target.c_str(), &st) == 0;
        std::string aside = exists ? FreeHiddenName(hostDir_) : std::string();
        {
            Shield s;
            e.aside.swap(aside);
            e.state = kPlacing;
        }
        int err = e.aside.empty() ? kOk : Move(e.target, e.aside);
        if (!err) err = Move(e.temp, e.target);
        if (err) {
            RollBack();
            Abort();
            return err;
        }
        e.state = kPlaced;
    }
    committed_ = true;
    for (Entry& e : entries_)
        if (!e.aside.empty()) unlink(e.aside.c_str());
    Unregister(this);
    {
        Shield s;
        entries_.clear();
    }
    open_ = false;
    return kOk;
}

// Only unlink and rename, and no allocation: a signal handler runs this too,
// perhaps in the middle of Commit or of another roll-back. Every step is one
// that may be done twice.
void Batch::RollBack() {
    if (committed_) {
        for (const Entry& e : entries_)
            if (!e.aside.empty()) unlink(e.aside.c_str());
        return;
    }
    for (size_t i = entries_.size(); i-- > 0;) {
        Entry& e = entries_[i];
        if (e.state >= kPlacing && e.state <= kPlaced) {
            // Whether or not the renames of this entry happened: the original,
            // when it was moved, goes back over whatever is there now.
            if (!e.aside.empty()) rename(e.aside.c_str(), e.target.c_str());
            if (unlink(e.temp.c_str()) != 0 && errno == ENOENT && e.aside.empty())
                unlink(e.target.c_str());  // the new file took the free name
        } else if (e.state < kPlacing && !e.temp.empty()) {
            unlink(e.temp.c_str());
        }
        e.state = kGone;
    }
}

void Batch::Abort() {
    file_.Close();
    if (open_) RollBack();
    Unregister(this);
    Shield s;
    entries_.clear();
    open_ = false;
}

void RollBackBatches() {
    for (Batch* b : g_batches)
        if (b) b->RollBack();
}

void FailRenameForTesting(int n, int signal) {
    g_failRenameAt = n;
    g_failSignal = signal;
}

}  // namespace dos
