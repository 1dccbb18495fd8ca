#include "dos/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// A hidden name in dir for a new temporary. Names carry our process id and a
// count, so one that exists is debris of an earlier process.
std::string TempName(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    static const int pid = int(getpid());
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "/.dos-%d-b%u.tmp", pid, counter++);
    return dir + suffix;
}

// A hidden name in dir that does not exist now.
std::string FreeHiddenName(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    static const int pid = int(getpid());
    for (;;) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "/.dos-%d-a%u.tmp", pid, counter++);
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

// Each level of a folder path on the way is looked up in its parent as listed,
// or named as given in a parent that Commit will make.
int Batch::AddFolder(const std::string& dosRelPath) {
    int error = 0;
    PlaceOf(Upper(dosRelPath), error);
    return error;
}

const Batch::Place* Batch::PlaceOf(const std::string& path, int& error) {
    error = kOk;
    if (!open_) {
        error = kInvalidHandle;
        return nullptr;
    }
    auto known = places_.find(path);
    if (known != places_.end()) return &known->second;
    size_t cut = path.rfind('\\');
    std::string level = cut == std::string::npos ? path : path.substr(cut + 1);
    if (!IsValidName83(level) || IsDeviceName(level)) {
        error = kAccessDenied;
        return nullptr;
    }
    Place place;
    const dos::Folder* parentListing = &folder_;
    std::string parentHost = hostDir_;
    bool parentFresh = false;
    if (cut != std::string::npos) {
        const Place* parent = PlaceOf(path.substr(0, cut), error);
        if (!parent) return nullptr;
        parentListing = &parent->listing;
        parentHost = parent->host;
        parentFresh = parent->fresh;
    }
    if (parentFresh) {
        place.host = parentHost + "/" + Cp437ToUtf8(level);
        place.fresh = true;
    } else {
        Resolved r = parentListing->Entry(level);
        if (r.ambiguous || (r.exists && !r.isDir)) {
            error = kAccessDenied;
            return nullptr;
        }
        place.host = r.host;
        place.fresh = !r.exists;
        if (r.exists && (error = place.listing.Open(r.Full())) != kOk) return nullptr;
    }
    if (place.fresh) {
        MadeDir d;
        d.host = place.host;
        Shield s;
        made_.push_back(std::move(d));
    }
    return &places_.emplace(path, std::move(place)).first->second;
}

int Batch::Begin(const std::string& dosName) {
    if (!open_ || file_.IsOpen()) return kInvalidHandle;
    std::string path = Upper(dosName);
    size_t cut = path.rfind('\\');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (!IsValidName83(name) || IsDeviceName(name)) return kAccessDenied;
    Resolved r;
    if (cut == std::string::npos) {
        r = folder_.Entry(name);
    } else {
        int error = 0;
        const Place* place = PlaceOf(path.substr(0, cut), error);
        if (!place) return error;
        if (place->fresh) r.host = place->host + "/" + Cp437ToUtf8(name);
        else r = place->listing.Entry(name);
    }
    if (r.error || r.isDir) return kAccessDenied;
    struct stat st;
    if (r.exists && stat(r.host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return kAccessDenied;
    if (!targets_.insert(r.host).second) return kAccessDenied;
    // The temporary is on record before it exists, so that a signal never misses it.
    Entry fresh;
    fresh.target = r.host;
    fresh.temp = TempName(hostDir_);
    {
        Shield s;
        entries_.push_back(std::move(fresh));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        int e = file_.CreateHostNew(entries_.back().temp);
        if (e != kFileExists) return e;
        std::string other = TempName(hostDir_);
        Shield s;
        entries_.back().temp.swap(other);
    }
    return kAccessDenied;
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
    std::vector<bool> exists(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        struct stat st;
        exists[i] = lstat(entries_[i].target.c_str(), &st) == 0;
        if (exists[i] && stat(entries_[i].target.c_str(), &st) == 0 &&
            (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
            return kAccessDenied;
    }
    // The folders first, parents before children; one that appeared meanwhile
    // is not ours to fill.
    for (MadeDir& d : made_) {
        d.made = 1;
        if (mkdir(d.host.c_str(), 0777) != 0) {
            int err = errno == EEXIST ? kAccessDenied : Err();
            d.made = 0;
            RollBack();
            Abort();
            return err;
        }
    }
    g_renames = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (exists[i]) {
            std::string aside = FreeHiddenName(hostDir_);
            Shield s;
            e.aside.swap(aside);
        }
        e.state = kPlacing;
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
    targets_.clear();
    places_.clear();
    {
        Shield s;
        entries_.clear();
        made_.clear();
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
    // Children before parents; a folder that something else has put a file
    // into stays, with that file.
    for (size_t i = made_.size(); i-- > 0;)
        if (made_[i].made) {
            rmdir(made_[i].host.c_str());
            made_[i].made = 0;
        }
}

void Batch::Abort() {
    file_.Close();
    if (open_) RollBack();
    Unregister(this);
    targets_.clear();
    places_.clear();
    Shield s;
    entries_.clear();
    made_.clear();
    open_ = false;
}

bool Batch::Space(DiskSpace& space) const {
    space = DiskSpace();
    struct statvfs vfs;
    if (!open_ || statvfs(hostDir_.c_str(), &vfs) != 0) return false;
    unsigned long frag = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space.sectorsPerCluster = int(frag / 512 ? frag / 512 : 1);
    uint64_t cluster = uint64_t(space.sectorsPerCluster) * 512;
    space.freeClusters = uint64_t(vfs.f_bavail) * frag / cluster;
    space.totalClusters = uint64_t(vfs.f_blocks) * frag / cluster;
    return true;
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
