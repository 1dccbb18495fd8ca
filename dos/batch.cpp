#include "dos/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dos/console.h"
#include "dos/dosattrib.h"
#include "dos/errors.h"
#include "dos/find.h"
#include "dos/hostdir.h"
#include "dos/names.h"
#include "dos/stamp.h"

namespace dos {
namespace {

// Live batches, where a signal handler can reach them.
constexpr int kMaxBatches = 16;
Batch* volatile g_batches[kMaxBatches];

std::atomic<int> g_failStepAt{0};
std::atomic<int> g_failSignal{0};
std::atomic<int> g_steps{0};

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

int Pid() {
    static const int pid = int(getpid());
    return pid;
}

// New files are made with this mask, as open() would apply it. Read once (the
// first writer runs before any thread is started), since reading it sets it.
mode_t Umask() {
    static const mode_t mask = [] {
        mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

// Hidden names that carry our process id, so that a later run can tell the
// leftovers of a process that is gone: ".dos-PID-tN.tmp" a new file being
// written, ".dos-PID-oN.NAME" the old file of NAME while it is replaced.
std::string TempName(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "/.dos-%d-t%u.tmp", Pid(), counter++);
    return dir + suffix;
}

std::string BaseName(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string AsideName(const std::string& dir, const std::string& target) {
    static std::atomic<unsigned> counter{0};
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "/.dos-%d-o%u.", Pid(), counter++);
    return dir + prefix + BaseName(target);
}

// A commit's link or rename; the test seam may fail it or stop the program.
int SeamStep() {
    int n = ++g_steps;
    if (g_failStepAt != 0 && n == g_failStepAt) {
        if (g_failSignal == 0) return kAccessDenied;
        raise(g_failSignal);
    }
    return kOk;
}

// Renames without ever replacing what is at `to`.
int MoveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
    if (errno != EINVAL && errno != ENOSYS) return Err();
    // A file system without the flag: look, then rename.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return kFileExists;
    return rename(from.c_str(), to.c_str()) == 0 ? kOk : Err();
}

FileIdentity IdentityOfPath(const std::string& host, struct stat* out = nullptr) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return FileIdentity();
    if (out) *out = st;
    return IdentityOfStat(st);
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

// The folders this process holds locked, each once: flock() locks belong to an
// open file description, so a second lock of our own would wait for ever.
struct FolderLock {
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;
    int users = 0;
};
std::mutex g_lockMutex;
std::vector<FolderLock> g_locks;
struct Visited {
    dev_t dev;
    ino_t ino;
    std::string path;
};
std::vector<Visited> g_recovered;

bool Before(const FolderLock& l, dev_t dev, ino_t ino) {
    return l.dev < dev || (l.dev == dev && l.ino < ino);
}

int WaitForLock(int fd) {
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return r;
}

// Takes the lock of fd, the folder (dev, ino), waiting for its writer if it
// has one. A writer holds its folder while it locks the folders below it, and
// a link can make a folder below one writer's the folder of another: two
// writers could each wait for the other's. So a wait happens only with every
// lock held that comes before the awaited one, by device and inode: the
// others are let go, and taken again in that order once it is ours. Another
// writer may commit there meanwhile, which is safe: a commit checks every file
// it replaces under all of them.
void TakeLock(int fd, dev_t dev, ino_t ino) {
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r == 0 || errno != EWOULDBLOCK) return;  // a file system that cannot lock: none
    std::vector<FolderLock*> later;
    for (FolderLock& l : g_locks)
        if (!Before(l, dev, ino)) later.push_back(&l);
    std::sort(later.begin(), later.end(), [](const FolderLock* a, const FolderLock* b) {
        return Before(*a, b->dev, b->ino);
    });
    for (FolderLock* l : later) flock(l->fd, LOCK_UN);
    WaitForLock(fd);
    for (FolderLock* l : later) WaitForLock(l->fd);
}

// Locks the folder for this process, waiting for any other writer in it; a
// file system that cannot lock is written without. False when the folder
// cannot be opened.
bool LockFolder(const std::string& hostDir, dev_t& dev, ino_t& ino, bool& firstVisit) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    std::lock_guard<std::mutex> hold(g_lockMutex);
    firstVisit = true;
    for (const Visited& seen : g_recovered)
        if (seen.dev == dev && seen.ino == ino && seen.path == hostDir) firstVisit = false;
    if (firstVisit) g_recovered.push_back(Visited{dev, ino, hostDir});
    for (FolderLock& l : g_locks)
        if (l.dev == dev && l.ino == ino && l.users > 0) {
            ++l.users;
            close(fd);
            return true;
        }
    TakeLock(fd, dev, ino);
    g_locks.push_back(FolderLock{dev, ino, fd, 1});
    return true;
}

void UnlockFolder(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> hold(g_lockMutex);
    for (size_t i = 0; i < g_locks.size(); ++i)
        if (g_locks[i].dev == dev && g_locks[i].ino == ino && --g_locks[i].users == 0) {
            close(g_locks[i].fd);  // and with it the lock
            g_locks.erase(g_locks.begin() + long(i));
            return;
        }
}

void SyncFolder(const std::string& hostDir) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A name this platform's writers make, read back: the process id, the kind
// ('t' temporary, 'o' old file; 'b' and a bare count are earlier temporaries)
// and, for an old file, the name it had.
struct Leftover {
    int pid = 0;
    char kind = 0;
    std::string name;
};

bool ParseLeftover(const std::string& entry, Leftover& out) {
    const std::string lead = ".dos-";
    if (entry.compare(0, lead.size(), lead) != 0) return false;
    size_t at = lead.size(), digits = at;
    while (digits < entry.size() && std::isdigit(static_cast<unsigned char>(entry[digits]))) ++digits;
    if (digits == at || digits - at > 9 || digits >= entry.size() || entry[digits] != '-') return false;
    out.pid = std::atoi(entry.c_str() + at);
    at = digits + 1;
    if (at < entry.size() && (entry[at] == 't' || entry[at] == 'o' || entry[at] == 'b')) out.kind = entry[at++];
    size_t count = at;
    while (count < entry.size() && std::isdigit(static_cast<unsigned char>(entry[count]))) ++count;
    if (count == at || count >= entry.size() || entry[count] != '.') return false;
    std::string rest = entry.substr(count + 1);
    if (out.kind == 'o') {
        if (rest.empty() || rest == "." || rest == "..") return false;
        out.name = rest;
        return true;
    }
    if (out.kind == 0) out.kind = 'n';
    return rest == "tmp";
}

bool ProcessGone(int pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

int RecoverFolder(const std::string& hostDir, const std::string& shown) {
    // The folder's kept listing has the writers' names: a folder of thousands
    // of files is not read again by every program that writes into it.
    std::vector<std::string> writers;
    if (!WriterNames(hostDir, writers)) return 0;
    std::vector<std::pair<std::string, Leftover>> found;
    for (const std::string& entry : writers) {
        Leftover l;
        if (ParseLeftover(entry, l) && l.pid != Pid() && ProcessGone(l.pid))
            found.emplace_back(entry, l);
    }
    int back = 0, removed = 0;
    for (const auto& [entry, l] : found) {
        std::string path = hostDir + "/" + entry;
        if (l.kind == 'o' && MoveNoReplace(path, hostDir + "/" + l.name) == kOk) {
            ++back;
            continue;
        }
        if (unlink(path.c_str()) == 0) ++removed;
    }
    if (back + removed == 0) return 0;
    SyncFolder(hostDir);
    console::WriteLine("Left by an interrupted run in " + shown + ": " + std::to_string(back) +
                       " file(s) put back, " + std::to_string(removed) + " removed");
    console::Flush();
    return back + removed;
}

// How a folder is shown in the recovery line.
std::string Shown(char drive, const std::string& dosDir) {
    return std::string(1, drive) + ":\\" + dosDir;
}

}  // namespace

bool Unchanged(const FileIdentity& now, const FileIdentity& read) {
    if (now.exists != read.exists) return false;
    return !now.exists || (now.device == read.device && now.inode == read.inode &&
                           now.size == read.size && now.mtimeNs == read.mtimeNs);
}

std::string IdentityText(const FileIdentity& id) {
    if (!id.exists) return "absent";
    char text[128];
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld", (unsigned long long)id.device,
                  (unsigned long long)id.inode, (long long)id.size, (long long)id.mtimeNs);
    return text;
}

bool ExpectedByCaller(FileIdentity& id) {
    const char* v = std::getenv(kReplaceOnlyVariable);
    if (!v || !*v) return false;
    id = FileIdentity();
    if (std::strcmp(v, "absent") == 0) return true;
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime = 0;
    char end = 0;
    if (std::sscanf(v, "%llu:%llu:%lld:%lld%c", &dev, &ino, &size, &mtime, &end) != 4) return false;
    id.exists = true;
    id.device = dev;
    id.inode = ino;
    id.size = size;
    id.mtimeNs = mtime;
    return true;
}

namespace {

bool NoteFolder(std::string_view dosDir, std::string& hostDir) {
    std::string d(dosDir);
    if (d.empty()) d = ".";
    else if (d.back() == '\\' || d.back() == ':') d += ".";
    Resolved r = Resolve(d);
    if (r.error || !r.isDir) return false;
    hostDir = r.host;
    return true;
}

std::string NoteName(int pid, const std::string& tag) {
    return ".dos-" + std::to_string(pid) + "-" + tag + ".note";
}

}  // namespace

int WriteNote(std::string_view dosDir, const std::string& tag, const std::string& text) {
    std::string dir;
    if (!NoteFolder(dosDir, dir)) return kPathNotFound;
    const std::string path = dir + "/" + NoteName(Pid(), tag), temp = TempName(dir);
    FolderStamp before = StampFolder(dir);  // hidden names: kept listings stay right
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Err();
    const std::string line = text + "\n";
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        int e = Err();
        unlink(temp.c_str());
        return e ? e : kDiskFull;
    }
    SyncFolder(dir);
    NoteOwnChange(dir, before, {}, {});
    return kOk;
}

void RemoveNote(std::string_view dosDir, const std::string& tag) {
    std::string dir;
    if (!NoteFolder(dosDir, dir)) return;
    FolderStamp before = StampFolder(dir);
    if (unlink((dir + "/" + NoteName(Pid(), tag)).c_str()) == 0) NoteOwnChange(dir, before, {}, {});
}

std::vector<std::pair<std::string, std::string>> DeadNotes(std::string_view dosDir,
                                                           const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> notes;
    std::string dir;
    if (!NoteFolder(dosDir, dir)) return notes;
    DIR* d = opendir(dir.c_str());
    if (!d) return notes;
    const std::string tail = "-" + tag + ".note";
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, 5, ".dos-") != 0 || name.size() <= 5 + tail.size() ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string digits = name.substr(5, name.size() - 5 - tail.size());
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int pid = std::atoi(digits.c_str());
        if (pid == Pid() || !ProcessGone(pid)) continue;
        std::string path = dir + "/" + name, text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[512];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            text.assign(buf, n);
        }
        if (!text.empty() && text.back() == '\n') text.pop_back();
        notes.emplace_back(path, text);
    }
    closedir(d);
    return notes;
}

void RemoveDeadNote(const std::string& hostPath) { unlink(hostPath.c_str()); }

int Recover(const std::string& hostDir) { return RecoverFolder(hostDir, hostDir); }

Batch::~Batch() { Abort(); }

int Batch::OpenHost(const std::string& hostDir, char drive, const std::string& shown,
                    bool& recovered) {
    Abort();
    Umask();
    recovered = false;
    bool first = false;
    if (!LockFolder(hostDir, dev_, ino_, first)) return kPathNotFound;
    locked_ = true;
    hostDir_ = hostDir;
    drive_ = drive;
    if (first) recovered = RecoverFolder(hostDir_, shown) > 0;
    open_ = true;
    committed_ = false;
    g_steps = 0;
    Register(this);
    return kOk;
}

int Batch::Open(std::string_view dosDir) {
    Abort();
    if (int e = folder_.Open(dosDir)) return e;
    Resolved probe = folder_.Entry("X");
    bool recovered = false;
    if (int e = OpenHost(probe.hostDir, probe.drive, Shown(probe.drive, probe.dir), recovered))
        return e;
    // What was put back is listed too.
    if (recovered && folder_.Open(dosDir) != kOk) {
        Abort();
        return kPathNotFound;
    }
    return kOk;
}

// Each level of a folder path is looked up in its parent as listed, or named
// as given in a parent that Commit will make.
int Batch::AddFolder(const std::string& dosRelPath, uint16_t date, uint16_t time) {
    int error = 0;
    const Place* place = PlaceOf(Upper(dosRelPath), error);
    if (place && place->fresh && date != 0)
        for (MadeDir& d : made_)
            if (d.host == place->host) d.date = date, d.time = time;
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
    const Folder* parentListing = &folder_;
    std::string parentHost = hostDir_;
    bool parentFresh = false;
    if (cut != std::string::npos) {
        const Place* parent = PlaceOf(path.substr(0, cut), error);
        if (!parent) return nullptr;
        parentListing = &parent->listing;
        parentHost = parent->host;
        parentFresh = parent->fresh;
    }
    Place place;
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
        if (r.exists) {
            // Written into as the batch's own folder is: under its lock, a
            // dead run's leftovers cleared first.
            dev_t dev = 0;
            ino_t ino = 0;
            bool first = false;
            if (!LockFolder(r.host, dev, ino, first)) {
                error = kPathNotFound;
                return nullptr;
            }
            subLocks_.emplace_back(dev, ino);
            if (first) RecoverFolder(r.host, r.Full());
            if ((error = place.listing.Open(r.Full())) != kOk) return nullptr;
        }
    }
    if (place.fresh) {
        MadeDir d;
        d.host = place.host;
        Shield s;
        made_.push_back(std::move(d));
    }
    return &places_.emplace(path, std::move(place)).first->second;
}

// What a committed and an abandoned batch both let go of, last of all.
void Batch::Finish() {
    Unregister(this);
    targets_.clear();
    {
        Shield s;
        entries_.clear();
    }
    ReleaseFolders();
    open_ = false;
    if (locked_) UnlockFolder(dev_, ino_);
    locked_ = false;
}

void Batch::ReleaseFolders() {
    places_.clear();
    {
        Shield s;
        made_.clear();
    }
    for (auto& [dev, ino] : subLocks_) UnlockFolder(dev, ino);
    subLocks_.clear();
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
    return BeginResolved(r, false);
}

int Batch::BeginResolved(const Resolved& r, bool readBack) {
    struct stat st {};  // read only when the file exists; -O3 cannot tell
    FileIdentity there = IdentityOfPath(r.host, &st);
    if (there.exists && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) return kAccessDenied;
    if (!targets_.insert(r.host).second) return kAccessDenied;
    // The temporary is on record before it exists, so that a signal never misses it.
    Entry fresh;
    fresh.target = r.host;
    fresh.temp = TempName(hostDir_);
    fresh.expect = there;
    if (there.exists) {
        fresh.keepOwner = true;
        fresh.mode = st.st_mode & 07777;
        fresh.uid = st.st_uid;
        fresh.gid = st.st_gid;
    }
    {
        Shield s;
        entries_.push_back(std::move(fresh));
    }
    // A hidden name: the folder's kept listing stays right.
    FolderStamp before = StampFolder(hostDir_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Private until End gives it its mode: it may hold a private file's bytes.
        int fd = open(entries_.back().temp.c_str(),
                      (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            NoteOwnChange(hostDir_, before, {}, {});
            return file_.OpenHost(entries_.back().temp, readBack ? File::kReadWrite : File::kWrite);
        }
        if (errno != EEXIST) return Err();
        std::string other = TempName(hostDir_);
        Shield s;
        entries_.back().temp.swap(other);
    }
    return kAccessDenied;
}

void Batch::Expect(const FileIdentity& read) {
    if (!entries_.empty() && entries_.back().state == kWriting) entries_.back().expect = read;
}

int Batch::Finish(bool stamp, uint16_t date, uint16_t time, uint8_t attr) {
    if (!file_.IsOpen() || entries_.empty()) return kInvalidHandle;
    Entry& last = entries_.back();
    int fd = file_.Descriptor();
    mode_t mode = last.keepOwner ? last.mode : (0644 & ~Umask());
    if (last.keepOwner && (last.uid != geteuid() || last.gid != getegid())) {
        // The owner back where we may (root), or at least the group; what is
        // not kept loses the set-id bits that came with it.
        if (fchown(fd, last.uid, last.gid) != 0) {
            mode &= ~mode_t(S_ISUID);
            if (fchown(fd, uid_t(-1), last.gid) != 0) mode &= ~mode_t(S_ISGID);
        }
    }
    if (attr & kReadOnly) mode &= ~mode_t(0222);
    int e = MarkHiddenSystem(fd, attr);  // while the file may still be written
    if (!e) e = fchmod(fd, mode) == 0 ? kOk : Err();
    if (!e && stamp) e = file_.SetStamp(date, time);
    if (!e && durable_ && syncEach_) e = file_.Flush();
    int c = file_.Close();
    if (!e) e = c;
    last.state = kWritten;
    return e;
}

int Batch::End(uint16_t date, uint16_t time, uint8_t attr) { return Finish(true, date, time, attr); }

int Batch::Commit() {
    if (!open_ || file_.IsOpen()) return kInvalidHandle;
    // Under the folder's lock: what is checked here stays so until the renames.
    for (const Entry& e : entries_) {
        struct stat st;
        FileIdentity now = IdentityOfPath(e.target, &st);
        if (!Unchanged(now, e.expect)) {
            Abort();
            return kChangedMeanwhile;
        }
        if (now.exists && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
            Abort();
            return kAccessDenied;
        }
    }
    // Many files reach the disk at lower cost together, by one flush of their
    // file system, than one by one.
    if (durable_ && !syncEach_ && !entries_.empty()) {
        int fd = open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = fd >= 0 && syncfs(fd) == 0;
        if (fd >= 0) close(fd);
        for (size_t i = 0; !synced && i < entries_.size(); ++i) {
            int f = open(entries_[i].temp.c_str(), O_RDONLY | O_CLOEXEC);
            int err = f < 0 || (fsync(f) != 0 && errno != EINVAL) ? Err() : kOk;
            if (f >= 0) close(f);
            if (err) {
                Abort();
                return err;
            }
        }
    }
    // Where names appear, as it was before, so that kept listings are edited.
    std::vector<std::pair<std::string, FolderStamp>> touched;
    std::vector<std::vector<std::string>> appearing;
    auto touch = [&](const std::string& path) {
        size_t cut = path.rfind('/');
        std::string dir = cut == 0 ? std::string("/") : path.substr(0, cut);
        size_t k = 0;
        while (k < touched.size() && touched[k].first != dir) ++k;
        if (k == touched.size()) {
            touched.emplace_back(dir, StampFolder(dir));
            appearing.emplace_back();
        }
        appearing[k].push_back(path.substr(cut + 1));
    };
    for (const MadeDir& d : made_) touch(d.host);
    for (const Entry& e : entries_) touch(e.target);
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
    g_steps = 0;
    for (Entry& e : entries_) {
        int err = kOk;
        if (e.expect.exists) {
            // Beside the file, where a later run's recovery puts it back.
            std::string aside = AsideName(e.target.substr(0, e.target.rfind('/')), e.target);
            {
                Shield s;
                e.aside.swap(aside);
            }
            err = SeamStep();
            if (!err) {
                // A second name for the old file: the name itself is never free.
                Shield s;
                if (link(e.target.c_str(), e.aside.c_str()) == 0) {
                    e.state = kAside;
                } else if (errno == EPERM || errno == EMLINK || errno == ENOTSUP ||
                           errno == EOPNOTSUPP || errno == ENOSYS) {
                    // No hard links here (or none allowed): moved aside instead.
                    err = MoveNoReplace(e.target, e.aside);
                    if (!err) {
                        e.moved = true;
                        e.state = kAside;
                    }
                } else {
                    err = Err();
                }
            }
        }
        if (!err) err = SeamStep();
        if (!err) {
            Shield s;
            if (e.expect.exists && !e.moved) {
                err = rename(e.temp.c_str(), e.target.c_str()) == 0 ? kOk : Err();
            } else {
                err = MoveNoReplace(e.temp, e.target);
            }
            if (!err) e.state = kPlaced;
        }
        if (err) {
            RollBack();
            Abort();
            return err;
        }
    }
    if (durable_) {
        for (auto& [path, place] : places_) SyncFolder(place.host);
        SyncFolder(hostDir_);
    }
    committed_ = true;
    // Last, since placing a file changes its folder's time; a date that does
    // not take costs nothing of what was placed.
    for (const MadeDir& d : made_)
        if (d.date != 0) {
            time_t t = DosToUnix(d.date, d.time);
            struct timespec times[2] = {{t, 0}, {t, 0}};
            utimensat(AT_FDCWD, d.host.c_str(), times, 0);
        }
    for (Entry& e : entries_)
        if (!e.aside.empty()) unlink(e.aside.c_str());
    for (size_t k = 0; k < touched.size(); ++k)
        NoteOwnChange(touched[k].first, touched[k].second, appearing[k], {});
    Finish();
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
        switch (e.state) {
        case kPlaced:
            // The old file over the new one in one step; a new name goes.
            if (!e.aside.empty()) rename(e.aside.c_str(), e.target.c_str());
            else unlink(e.target.c_str());
            break;
        case kAside:
            if (e.moved) rename(e.aside.c_str(), e.target.c_str());
            else unlink(e.aside.c_str());
            unlink(e.temp.c_str());
            break;
        case kWriting:
        case kWritten:
            if (!e.temp.empty()) unlink(e.temp.c_str());
            break;
        default: break;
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
    Finish();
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

void RemoveTemporaries() { RollBackBatches(); }

void FailRenameForTesting(int n, int signal) {
    g_failStepAt = n;
    g_failSignal = signal;
}

AtomicOutput::AtomicOutput() : batch_(new Batch) { batch_->syncEach_ = true; }

AtomicOutput::~AtomicOutput() { delete batch_; }

File& AtomicOutput::file() { return batch_->file(); }

int AtomicOutput::Begin(std::string_view dosPath) { return Begin(Resolve(dosPath)); }

int AtomicOutput::Begin(const Resolved& target) {
    Abort();
    Resolved r = target;
    for (int pass = 0; pass < 2; ++pass) {
        if (r.error) return r.error == kFileNotFound ? kAccessDenied : r.error;
        if (r.isDir || !IsNameToCreate(r.name)) return kAccessDenied;
        if (pass == 1) break;
        bool recovered = false;
        if (int e = batch_->OpenHost(r.hostDir, r.drive, Shown(r.drive, r.dir), recovered)) return e;
        if (!recovered) break;
        // A file put back may be the destination: resolve it again.
        r = Resolve(target.Full());
    }
    dosPath_ = r.Full();
    int e = batch_->BeginResolved(r, true);
    if (e) batch_->Abort();
    return e;
}

void AtomicOutput::Expect(const FileIdentity& read) { batch_->Expect(read); }

int AtomicOutput::Commit(uint16_t date, uint16_t time, uint8_t attr, bool durable) {
    batch_->SetDurable(durable);
    int e = batch_->Finish(true, date, time, attr);
    if (!e) e = batch_->Commit();
    if (e) batch_->Abort();
    return e;
}

int AtomicOutput::Commit(uint8_t marks) {
    batch_->SetDurable(true);
    int e = batch_->Finish(false, 0, 0, marks & (kHidden | kSystem));
    if (!e) e = batch_->Commit();
    if (e) batch_->Abort();
    return e;
}

void AtomicOutput::Abort() { batch_->Abort(); }

}  // namespace dos
