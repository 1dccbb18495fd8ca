#include "dos/hostdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "dos/names.h"

namespace dos {

// An inherited listing, mapped once for the rest of the run, with its head.
struct HostView {
    int fd = -1;
    const char* p = nullptr;
    size_t n = 0;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {}, ctime = {};
    uint32_t count = 0;  // names
    size_t index = 0;    // where the index of the names is
    size_t rest = 0;     // where the folded names are
    // This program's own changes since (a host name, or none: gone), and the
    // times after the last; a change it cannot take leaves the view unused.
    std::map<std::string, std::optional<std::string>> changed;
    bool dead = false;
};

namespace {

// A listing is kept with the folder's identity and times as they were just
// before it was read. It is trusted again only when those are unchanged and
// no change after the read could have left them so: a change made within the
// clock tick of the last one may keep its time on a file system with coarse
// times, so a listing read within a tick of the folder's change time is read
// again at every use until it is older than that.
struct CachedDir {
    dev_t dev;
    ino_t ino;
    struct timespec mtime, ctime;
    bool settled;
    std::shared_ptr<HostDir> dir;
    int shareFd = -1;      // the listing as handed on to children (see ShareListings)
    bool ownFd = false;    // made here, not inherited
    std::string wire{};    // what shareFd held: its times are set afresh while the names stay
};
// Never destroyed: freeing thousands of names at exit is time for nothing.
std::map<std::string, CachedDir>& g_dirCache = *new std::map<std::string, CachedDir>;
std::map<dev_t, long long> g_tickNs;  // per file system: how long a change time may stay
std::mutex g_dirCacheLock;
std::atomic<size_t> g_reads{0};

constexpr long long kCoarseNs = 2'000'000'000;  // FAT keeps times to 2 s

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

long long Ns(const struct timespec& t) { return (long long)t.tv_sec * 1'000'000'000 + t.tv_nsec; }

bool SameStamp(const CachedDir& c, const struct stat& st) {
    return c.dev == st.st_dev && c.ino == st.st_ino && SameTime(c.mtime, st.st_mtim) &&
           SameTime(c.ctime, st.st_ctim);
}

// Local file systems whose times come from this machine's clock.
bool LocalClock(const std::string& folder) {
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0) return false;
    switch ((unsigned long)fs.f_type) {
    case 0xEF53:      // ext2/3/4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x794C7630:  // overlayfs
    case 0x858458F6:  // ramfs
        return true;
    default:
        return false;
    }
}

// Whether a change right after a look at the times always gets a new time
// (the kernel's fine-grained times on demand), tried on an unnamed file that
// nobody else can see.
bool FineOnDemand(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool fine = true;
    for (int i = 0; i < 3 && fine; ++i) {
        struct stat a, b;
        fine = fstat(fd, &a) == 0 && fchmod(fd, (i & 1) ? 0600 : 0400) == 0 && fstat(fd, &b) == 0 &&
               !SameTime(a.st_ctim, b.st_ctim);
    }
    close(fd);
    return fine;
}

long long TickNs(const std::string& folder, dev_t dev) {
    {
        std::lock_guard<std::mutex> lock(g_dirCacheLock);
        auto it = g_tickNs.find(dev);
        if (it != g_tickNs.end()) return it->second;
    }
    long long tick = kCoarseNs;
    if (LocalClock(folder)) {
        if (FineOnDemand(folder)) {
            tick = 0;
        } else {
            struct timespec res;
            tick = clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 ? 2 * Ns(res) + 1'000'000
                                                                  : kCoarseNs;
        }
    }
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    g_tickNs[dev] = tick;
    return tick;
}

// Read before the clock (taken before the stat) was a tick past the change time.
bool Settled(const std::string& folder, const struct stat& st, const struct timespec& before) {
    long long tick = TickNs(folder, st.st_dev);
    if (tick > 0 && st.st_ctim.tv_nsec == 0) tick = kCoarseNs;  // a file system keeping whole seconds
    return Ns(before) >= Ns(st.st_ctim) + tick;
}

// The DOS name a host entry is seen under; false when it has none.
bool DosNameOf(const std::string& host, std::string& dos) {
    if (host.empty() || host[0] == '.') return false;  // hidden, and never a DOS name
    if (!Utf8ToCp437(host, dos)) return false;
    dos = Upper(dos);
    // DOS opens the device for CON.ZIP: a host file of that name is none of DOS's.
    return IsValidName83(dos) && !IsDeviceName(dos);
}

HostDir ListHostDir(const std::string& hostFolder) {
    HostDir out;
    DIR* d = opendir(hostFolder.c_str());
    if (!d) return out;
    ++g_reads;
    out.ok = true;
    std::string dos;
    while (dirent* e = readdir(d)) {
        if (DosNameOf(e->d_name, dos)) out.names.Add(std::move(dos), e->d_name);
        else if (std::strncmp(e->d_name, ".dos-", 5) == 0) out.writerNames.emplace_back(e->d_name);
    }
    closedir(d);
    out.names.Seal(&out.folded);
    return out;
}

// Listings handed on to the programs this one starts (tuck's archivers look
// up names in the folders tuck has just listed). Each is a sealed memory file
// that the child inherits, named in DOS_LISTINGS; only settled listings go,
// each with the folder's identity and times, so that the child trusts one
// exactly when it would have trusted its own: the times are still those of
// the listing. One file a folder, made once while the listing stays; a child
// looks a name up in it where it lies (an index of the names in order comes
// first) and reads it whole only to list or change the folder. What a child
// did not change goes on to its own children as it came.
constexpr const char* kSharedVariable = "DOS_LISTINGS";
constexpr char kMagic[8] = {'D', 'O', 'S', 'L', 'S', 'T', '0', '3'};
constexpr size_t kShareAtLeast = 64;  // smaller folders cost less to read than to hand on
constexpr size_t kShareAtMost = 16;   // memory files, the largest folders first

struct Inheritance {
    bool loaded = false;
    std::unordered_map<std::string, HostView> files;  // folder -> inherited memory file
};
Inheritance& g_inherited = *new Inheritance;

void Put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <typename T>
void PutNum(std::string& out, T v) { Put(out, &v, sizeof v); }
void PutText(std::string& out, const std::string& t) {
    PutNum(out, uint32_t(t.size()));
    out += t;
}

struct Reader {
    const char* p;
    size_t n;
    size_t at;
    bool ok = true;
    Reader() : p(nullptr), n(0), at(0) {}
    Reader(const std::string& b, size_t from) : p(b.data()), n(b.size()), at(from) {}
    Reader(const HostView& m, size_t from) : p(m.p), n(m.n), at(from) {}
    template <typename T>
    T Num() {
        T v{};
        if (at > n || n - at < sizeof v) { ok = false; at = n; return v; }
        std::memcpy(&v, p + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string_view View() {
        uint32_t k = Num<uint32_t>();
        if (n - at < k) { ok = false; at = n; return std::string_view(); }
        std::string_view t(p + at, k);
        at += k;
        return t;
    }
    std::string Text() { return std::string(View()); }
};

// The magic, the folder, its identity and times, the count of names and
// where the folded names start; then the index (where each name is, in
// order), the names with their host names, the folded names, the writers'.
// Where the folder's times are in what Wire makes.
size_t TimesAt(const std::string& path) { return sizeof kMagic + sizeof(uint32_t) + path.size() + 16; }

void PutTimes(char* at, const CachedDir& c) {
    const int64_t t[4] = {int64_t(c.mtime.tv_sec), int64_t(c.mtime.tv_nsec), int64_t(c.ctime.tv_sec),
                          int64_t(c.ctime.tv_nsec)};
    std::memcpy(at, t, sizeof t);
}

// Made in one piece: a folder of ten thousand names is handed on after every
// change of its names.
std::string Wire(const std::string& path, const CachedDir& c) {
    const NameTable& names = c.dir->names;
    auto text = [](const std::string& t) { return sizeof(uint32_t) + t.size(); };
    size_t first = TimesAt(path) + 32 + 2 * sizeof(uint32_t) + names.size() * sizeof(uint32_t);
    size_t rest = first;
    for (const auto& [dos, host] : names) rest += text(dos) + text(host);
    size_t size = rest + sizeof(uint32_t);
    for (const auto& [dos, hosts] : c.dir->folded) {
        size += text(dos) + sizeof(uint32_t);
        for (const std::string& h : hosts) size += text(h);
    }
    size += sizeof(uint32_t);
    for (const std::string& w : c.dir->writerNames) size += text(w);

    std::string out(size, '\0');
    char* w = &out[0];
    auto num = [&](auto v) {
        std::memcpy(w, &v, sizeof v);
        w += sizeof v;
    };
    auto put = [&](const std::string& t) {
        num(uint32_t(t.size()));
        std::memcpy(w, t.data(), t.size());
        w += t.size();
    };
    std::memcpy(w, kMagic, sizeof kMagic);
    w += sizeof kMagic;
    put(path);
    num(uint64_t(c.dev));
    num(uint64_t(c.ino));
    PutTimes(w, c);
    w += 32;
    num(uint32_t(names.size()));
    num(uint32_t(rest));
    char* index = w;
    w += names.size() * sizeof(uint32_t);
    for (const auto& [dos, host] : names) {
        uint32_t at = uint32_t(w - out.data());
        std::memcpy(index, &at, sizeof at);
        index += sizeof at;
        put(dos);
        put(host);
    }
    num(uint32_t(c.dir->folded.size()));
    for (const auto& [dos, hosts] : c.dir->folded) {
        put(dos);
        num(uint32_t(hosts.size()));
        for (const std::string& h : hosts) put(h);
    }
    num(uint32_t(c.dir->writerNames.size()));
    for (const std::string& name : c.dir->writerNames) put(name);
    return out;
}

// A sealed memory file holding bytes, open across exec; -1 when none can be made.
int SealedFile(const std::string& bytes) {
    int fd = memfd_create("dos-listing", MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0) ok = false;
        else done += size_t(k);
    }
    if (!ok || fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An inherited file mapped, when it is sealed: nobody can have changed it
// since it was made, nor can while it is mapped. Its head is read here.
bool MapSealed(int fd, HostView& m) {
    int seals = fcntl(fd, F_GET_SEALS);
    const int needed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    struct stat st;
    if (seals < 0 || (seals & needed) != needed || fstat(fd, &st) != 0 ||
        st.st_size < off_t(sizeof kMagic))
        return false;
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    m.fd = fd;
    m.p = static_cast<const char*>(p);
    m.n = size_t(st.st_size);
    Reader r{m, sizeof kMagic};
    m.path = r.Text();
    m.dev = dev_t(r.Num<uint64_t>());
    m.ino = ino_t(r.Num<uint64_t>());
    m.mtime.tv_sec = time_t(r.Num<int64_t>());
    m.mtime.tv_nsec = long(r.Num<int64_t>());
    m.ctime.tv_sec = time_t(r.Num<int64_t>());
    m.ctime.tv_nsec = long(r.Num<int64_t>());
    m.count = r.Num<uint32_t>();
    m.rest = r.Num<uint32_t>();
    m.index = r.at;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || !r.ok ||
        (m.n - m.index) / sizeof(uint32_t) < m.count || m.rest > m.n) {
        munmap(p, m.n);
        return false;
    }
    return true;
}

// Which folder each inherited file holds.
void LoadInherited() {
    Inheritance& in = g_inherited;
    if (in.loaded) return;
    in.loaded = true;
    const char* v = std::getenv(kSharedVariable);
    if (!v) return;
    std::string list = v;
    size_t i = 0;
    while (i < list.size()) {
        size_t end = list.find(',', i);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(i, end - i);
        i = end + 1;
        if (item.empty() || item.size() > 7 || item.find_first_not_of("0123456789") != std::string::npos)
            continue;
        HostView m;
        if (MapSealed(std::atoi(item.c_str()), m)) in.files.emplace(m.path, m);
    }
}

// The inherited listing of a folder, when the folder's identity and times
// are still the ones it was listed with. Under the lock.
const HostView* InheritedView(const std::string& path, const struct stat& st) {
    LoadInherited();
    auto it = g_inherited.files.find(path);
    if (it == g_inherited.files.end()) return nullptr;
    const HostView& m = it->second;
    if (m.dead || m.dev != st.st_dev || m.ino != st.st_ino || !SameTime(m.mtime, st.st_mtim) ||
        !SameTime(m.ctime, st.st_ctim))
        return nullptr;
    return &m;
}

// The folded names and the writers' names, from where they start.
bool ReadRest(Reader& r, HostDir& dir) {
    uint32_t f = r.Num<uint32_t>();
    for (uint32_t i = 0; i < f && r.ok; ++i) {
        std::string dos = r.Text();
        auto& hosts = dir.folded[dos];
        uint32_t k = r.Num<uint32_t>();
        for (uint32_t j = 0; j < k && r.ok; ++j) hosts.push_back(r.Text());
    }
    uint32_t w = r.Num<uint32_t>();
    for (uint32_t i = 0; i < w && r.ok; ++i) dir.writerNames.push_back(r.Text());
    return r.ok;
}

// The whole inherited listing of a folder, as InheritedView finds it; fd:
// the file it came in. Under the cache's lock.
std::shared_ptr<HostDir> Inherited(const std::string& path, const struct stat& st, int& fd) {
    const HostView* m = InheritedView(path, st);
    if (!m) return nullptr;
    fd = m->fd;
    auto dir = std::make_shared<HostDir>();
    // The names follow the index, in order.
    Reader r{*m, m->index + size_t(m->count) * sizeof(uint32_t)};
    for (uint32_t i = 0; i < m->count && r.ok; ++i) {
        std::string dos = r.Text();
        std::string host = r.Text();
        dir->names.Add(std::move(dos), std::move(host));
    }
    if (!r.ok || r.at != m->rest || !ReadRest(r, *dir)) return nullptr;
    dir->names.SealSorted();
    for (const auto& [dos, host] : m->changed) {
        auto n = dir->names.find(dos);
        if (n != dir->names.end()) dir->names.Erase(n);
        if (host) dir->names.Insert(dos, *host);
    }
    dir->ok = true;
    return dir;
}

// The writers' names of the inherited listing of a folder as it is now.
bool InheritedWriterNames(const std::string& path, const struct stat& st,
                          std::vector<std::string>& names) {
    const HostView* m = InheritedView(path, st);
    if (!m) return false;
    Reader r{*m, m->rest};
    HostDir rest;
    if (!ReadRest(r, rest)) return false;
    names = std::move(rest.writerNames);
    return true;
}

// Whether a folder's listing kept here is the folder as it is now. Under the lock.
bool KeptNow(const std::string& hostFolder, const struct stat& st) {
    auto it = g_dirCache.find(hostFolder);
    return it != g_dirCache.end() && it->second.settled && SameStamp(it->second, st);
}

// An entry's own memory file goes with the listing it holds.
void Drop(CachedDir& c) {
    if (c.ownFd && c.shareFd >= 0) close(c.shareFd);
    c.shareFd = -1;
    c.ownFd = false;
}

void Store(const std::string& path, CachedDir entry) {
    if (g_dirCache.size() > 256) {
        for (auto& [p, c] : g_dirCache) Drop(c);
        g_dirCache.clear();
    }
    auto it = g_dirCache.find(path);
    if (it != g_dirCache.end()) {
        Drop(it->second);
        it->second = std::move(entry);
    } else {
        g_dirCache.emplace(path, std::move(entry));
    }
}

void Erase(std::map<std::string, CachedDir>::iterator it) {
    Drop(it->second);
    g_dirCache.erase(it);
}

// The base listing of a view, looked up in place.
NameLookup LookUpInBase(const HostView* view, const std::string& dosName, std::string& host);

// What a view says of a name now, its own changes taken.
NameLookup LookUpNow(const HostView* view, const std::string& dosName, std::string& host) {
    auto c = view->changed.find(dosName);
    if (c == view->changed.end()) return LookUpInBase(view, dosName, host);
    host = c->second ? *c->second : std::string();
    return c->second ? NameLookup::kFound : NameLookup::kAbsent;
}

// ApplyChange for an inherited view of the folder: the same rule, the change
// noted beside the listing, which stays as it came.
void ApplyToView(const std::string& hostFolder, const FolderStamp& before, const FolderStamp& after,
                 const std::vector<std::string>& added, const std::vector<std::string>& removed) {
    auto it = g_inherited.files.find(hostFolder);
    if (it == g_inherited.files.end() || it->second.dead) return;
    HostView& v = it->second;
    auto tick = g_tickNs.find(v.dev);
    bool keep = after.ok && before.ok && v.dev == before.dev && v.ino == before.ino &&
                SameTime(v.mtime, before.mtime) && SameTime(v.ctime, before.ctime) &&
                after.dev == v.dev && after.ino == v.ino && tick != g_tickNs.end() &&
                tick->second == 0;
    std::string dos, now;
    for (const std::string& host : removed) {
        if (!keep || !DosNameOf(host, dos)) continue;
        NameLookup found = LookUpNow(&v, dos, now);
        if (found == NameLookup::kAmbiguous || found == NameLookup::kUnreadable) keep = false;
        else if (found == NameLookup::kFound && now == host) v.changed[dos] = std::nullopt;
    }
    for (const std::string& host : added) {
        if (!keep || !DosNameOf(host, dos)) continue;
        NameLookup found = LookUpNow(&v, dos, now);
        if (found == NameLookup::kAbsent) v.changed[dos] = host;
        else if (found != NameLookup::kFound || now != host) keep = false;
    }
    if (!keep) {
        v.dead = true;
        return;
    }
    v.mtime = after.mtime;
    v.ctime = after.ctime;
}

// Under the lock: a change of the folder's names, from `before` (the folder
// just before it) to `after` (just after), made here or by a program started
// here. The kept listing is edited when it was the folder as it stood just
// before and the file system shows every later change; otherwise it goes.
void ApplyChange(const std::string& hostFolder, const FolderStamp& before, const FolderStamp& after,
                 const std::vector<std::string>& added, const std::vector<std::string>& removed) {
    ApplyToView(hostFolder, before, after, added, removed);
    auto it = g_dirCache.find(hostFolder);
    if (it == g_dirCache.end()) return;
    CachedDir& c = it->second;
    auto tick = g_tickNs.find(c.dev);
    bool keep = after.ok && before.ok && c.settled && c.dev == before.dev && c.ino == before.ino &&
                SameTime(c.mtime, before.mtime) && SameTime(c.ctime, before.ctime) &&
                after.dev == c.dev && after.ino == c.ino && tick != g_tickNs.end() &&
                tick->second == 0;
    // Hidden names (the writers' own) leave the listing as it is.
    std::vector<std::pair<std::string, const std::string*>> gone, come;
    std::string dos;
    for (const std::string& host : removed)
        if (keep && DosNameOf(host, dos)) gone.emplace_back(dos, &host);
    for (const std::string& host : added)
        if (keep && DosNameOf(host, dos)) come.emplace_back(dos, &host);
    if (keep && (!gone.empty() || !come.empty())) {
        // Listings handed out stay as they were.
        if (c.dir.use_count() > 1) c.dir = std::make_shared<HostDir>(*c.dir);
        HostDir& d = *c.dir;
        for (const auto& [name, host] : gone) {
            auto n = d.names.find(name);
            if (n == d.names.end()) continue;
            if (n->second.empty()) keep = false;  // which of the others is left is not known
            else if (n->second == *host) d.names.Erase(n);
        }
        // A name that becomes ambiguous: the folder is read again.
        for (const auto& [name, host] : come)
            if (!d.names.Insert(name, *host)) keep = false;
        c.wire.clear();
    }
    if (!keep) {
        Erase(it);
        return;
    }
    Drop(c);  // what was handed on has the old times
    c.mtime = after.mtime;
    c.ctime = after.ctime;
}

// Changes told back to the program that started this one, and read from the
// programs this one starts: a memory file the parent makes for each child,
// named in DOS_CHANGES, to which the child appends a record for each change of
// a folder's names it makes (or that its own children told it of), with the
// folder's identity and times just before and just after. The parent takes
// each as its own change (ApplyChange): one untold change between two records
// leaves the times out of step, and the folder is read again.
constexpr const char* kChangesVariable = "DOS_CHANGES";
constexpr char kChangeMagic[8] = {'D', 'O', 'S', 'C', 'H', 'G', '0', '1'};

struct Reporting {
    bool loaded = false;
    int fd = -1;                    // where ours go; -1: nobody listens
    std::string inheritedVariable;  // put back after each child
};
Reporting& g_reporting = *new Reporting;

// Under the lock.
void LoadReporting() {
    Reporting& rep = g_reporting;
    if (rep.loaded) return;
    rep.loaded = true;
    const char* v = std::getenv(kChangesVariable);
    if (!v) return;
    rep.inheritedVariable = v;
    std::string item = v;
    if (item.empty() || item.size() > 7 || item.find_first_not_of("0123456789") != std::string::npos)
        return;
    int fd = std::atoi(item.c_str());
    char magic[sizeof kChangeMagic];
    if (pread(fd, magic, sizeof magic, 0) != ssize_t(sizeof magic) ||
        std::memcmp(magic, kChangeMagic, sizeof magic) != 0)
        return;
    // Ours alone: the programs we start get files of their own.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    rep.fd = fd;
}

struct Change {
    std::string folder;
    FolderStamp before, after;
    std::vector<std::string> added, removed;
};

void PutStamp(std::string& out, const FolderStamp& s) {
    PutNum(out, uint64_t(s.dev));
    PutNum(out, uint64_t(s.ino));
    PutNum(out, int64_t(s.mtime.tv_sec));
    PutNum(out, int64_t(s.mtime.tv_nsec));
    PutNum(out, int64_t(s.ctime.tv_sec));
    PutNum(out, int64_t(s.ctime.tv_nsec));
}

FolderStamp TakeStamp(Reader& r) {
    FolderStamp s;
    s.dev = dev_t(r.Num<uint64_t>());
    s.ino = ino_t(r.Num<uint64_t>());
    s.mtime.tv_sec = time_t(r.Num<int64_t>());
    s.mtime.tv_nsec = long(r.Num<int64_t>());
    s.ctime.tv_sec = time_t(r.Num<int64_t>());
    s.ctime.tv_nsec = long(r.Num<int64_t>());
    s.ok = r.ok;
    return s;
}

// Its length, then the folder, the two stamps, the names that came and went.
std::string ChangeRecord(const std::string& folder, const FolderStamp& before,
                         const FolderStamp& after, const std::vector<std::string>& added,
                         const std::vector<std::string>& removed) {
    std::string body;
    PutText(body, folder);
    PutStamp(body, before);
    PutStamp(body, after);
    for (const auto* names : {&added, &removed}) {
        PutNum(body, uint32_t(names->size()));
        for (const std::string& n : *names) PutText(body, n);
    }
    std::string out;
    PutText(out, body);
    return out;
}

bool ParseChange(const std::string& record, Change& c) {
    Reader r{record, sizeof(uint32_t)};
    c.folder = r.Text();
    c.before = TakeStamp(r);
    c.after = TakeStamp(r);
    for (auto* names : {&c.added, &c.removed}) {
        uint32_t n = r.Num<uint32_t>();
        for (uint32_t i = 0; i < n && r.ok; ++i) names->push_back(r.Text());
    }
    return r.ok && r.at == record.size() && !c.folder.empty();
}

// Under the lock. A record that does not arrive whole is cut off where the
// parent reads: the records before it stand.
void Tell(const std::string& record) {
    LoadReporting();
    if (g_reporting.fd < 0) return;
    for (size_t done = 0; done < record.size();) {
        ssize_t k = write(g_reporting.fd, record.data() + done, record.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            g_reporting.fd = -1;  // a report with a hole would mislead: no more
            return;
        }
        done += size_t(k);
    }
}

}  // namespace

void ShareListings() {
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    LoadInherited();
    std::vector<std::pair<size_t, std::map<std::string, CachedDir>::iterator>> big;
    for (auto it = g_dirCache.begin(); it != g_dirCache.end(); ++it)
        if (it->second.settled && it->second.dir->ok && it->second.dir->names.size() >= kShareAtLeast)
            big.emplace_back(it->second.dir->names.size(), it);
    std::sort(big.begin(), big.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string list;
    size_t count = 0;
    for (auto& [size, it] : big) {
        if (count == kShareAtMost) break;
        CachedDir& c = it->second;
        if (c.shareFd < 0) {
            if (c.wire.empty()) c.wire = Wire(it->first, c);
            else PutTimes(&c.wire[TimesAt(it->first)], c);
            c.shareFd = SealedFile(c.wire);
            c.ownFd = c.shareFd >= 0;
        }
        if (c.shareFd < 0) continue;
        list += (list.empty() ? "" : ",") + std::to_string(c.shareFd);
        ++count;
    }
    // Inherited listings this process never read whole go on as they came.
    for (const auto& [path, m] : g_inherited.files) {
        if (count == kShareAtMost) break;
        if (g_dirCache.count(path)) continue;
        list += (list.empty() ? "" : ",") + std::to_string(m.fd);
        ++count;
    }
    const char* now = std::getenv(kSharedVariable);
    if (list.empty()) {
        if (now) unsetenv(kSharedVariable);
    } else if (!now || list != now) {
        setenv(kSharedVariable, list.c_str(), 1);
    }
}

std::shared_ptr<const HostDir> ReadHostDir(const std::string& hostFolder) {
    struct timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    struct stat st;
    if (stat(hostFolder.c_str(), &st) != 0) return std::make_shared<const HostDir>();
    {
        std::lock_guard<std::mutex> lock(g_dirCacheLock);
        auto it = g_dirCache.find(hostFolder);
        if (it != g_dirCache.end() && it->second.settled && SameStamp(it->second, st))
            return it->second.dir;
        int fd = -1;
        if (auto inherited = Inherited(hostFolder, st, fd)) {
            // Handed on again as it came.
            Store(hostFolder, CachedDir{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, true,
                                        inherited, fd, false});
            return inherited;
        }
    }
    auto dir = std::make_shared<HostDir>(ListHostDir(hostFolder));
    bool settled = dir->ok && Settled(hostFolder, st, before);
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    if (dir->ok) {
        Store(hostFolder, CachedDir{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, settled, dir});
    } else if (auto it = g_dirCache.find(hostFolder); it != g_dirCache.end()) {
        Erase(it);
    }
    return dir;
}

NameLookup LookUpInView(const HostView* view, const std::string& dosName, std::string& host) {
    return LookUpInBase(view, dosName, host);
}

namespace {

NameLookup LookUpInBase(const HostView* view, const std::string& dosName, std::string& host) {
    host.clear();
    uint32_t lo = 0, hi = view->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2, at;
        std::memcpy(&at, view->p + view->index + size_t(mid) * sizeof at, sizeof at);
        Reader e{*view, at};
        std::string_view name = e.View();
        if (!e.ok) return NameLookup::kUnreadable;
        if (name == dosName) {
            host = e.Text();
            if (!e.ok) return NameLookup::kUnreadable;
            return host.empty() ? NameLookup::kAmbiguous : NameLookup::kFound;
        }
        if (name < dosName) lo = mid + 1;
        else hi = mid;
    }
    return NameLookup::kAbsent;
}

}  // namespace

const HostView* TakeView(const std::string& hostFolder) {
    struct stat st;
    if (stat(hostFolder.c_str(), &st) != 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    return KeptNow(hostFolder, st) ? nullptr : InheritedView(hostFolder, st);
}

NameLookup LookUpHostName(const std::string& hostFolder, const std::string& dosName,
                          std::string& host) {
    struct stat st;
    if (stat(hostFolder.c_str(), &st) == 0) {
        std::lock_guard<std::mutex> lock(g_dirCacheLock);
        const HostView* view = KeptNow(hostFolder, st) ? nullptr : InheritedView(hostFolder, st);
        NameLookup found = view ? LookUpNow(view, dosName, host) : NameLookup::kUnreadable;
        if (found != NameLookup::kUnreadable) return found;
    }
    host.clear();
    auto dir = ReadHostDir(hostFolder);
    if (!dir->ok) return NameLookup::kUnreadable;
    auto n = dir->names.find(dosName);
    if (n == dir->names.end()) return NameLookup::kAbsent;
    host = n->second;
    return host.empty() ? NameLookup::kAmbiguous : NameLookup::kFound;
}

bool WriterNames(const std::string& hostFolder, std::vector<std::string>& names) {
    names.clear();
    struct stat st;
    if (stat(hostFolder.c_str(), &st) == 0) {
        std::lock_guard<std::mutex> lock(g_dirCacheLock);
        if (!KeptNow(hostFolder, st) && InheritedWriterNames(hostFolder, st, names)) return true;
    }
    auto dir = ReadHostDir(hostFolder);
    names = dir->writerNames;
    return dir->ok;
}

FolderStamp StampFolder(const std::string& hostFolder) {
    FolderStamp s;
    struct stat st;
    if (stat(hostFolder.c_str(), &st) != 0) return s;
    s.ok = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

void ForgetHostDir(const std::string& hostFolder) {
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    if (auto it = g_dirCache.find(hostFolder); it != g_dirCache.end()) Erase(it);
    if (auto v = g_inherited.files.find(hostFolder); v != g_inherited.files.end()) v->second.dead = true;
}

void NoteOwnChange(const std::string& hostFolder, const FolderStamp& before,
                   const std::vector<std::string>& added, const std::vector<std::string>& removed) {
    FolderStamp after = StampFolder(hostFolder);
    if (after.ok) TickNs(hostFolder, after.dev);  // whether the change can be taken
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    ApplyChange(hostFolder, before, after, added, removed);
    if (before.ok && after.ok) Tell(ChangeRecord(hostFolder, before, after, added, removed));
}

int BeginChildReport() {
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    LoadReporting();
    int fd = memfd_create("dos-changes", 0);  // inherited by the child alone: see ChildStarted
    if (fd < 0) return -1;
    if (write(fd, kChangeMagic, sizeof kChangeMagic) != ssize_t(sizeof kChangeMagic)) {
        close(fd);
        return -1;
    }
    setenv(kChangesVariable, std::to_string(fd).c_str(), 1);
    return fd;
}

void ChildStarted(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void EndChildReport(int fd) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(g_dirCacheLock);
    const Reporting& rep = g_reporting;
    if (rep.inheritedVariable.empty()) unsetenv(kChangesVariable);
    else setenv(kChangesVariable, rep.inheritedVariable.c_str(), 1);
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0 && st.st_size > off_t(sizeof kChangeMagic)) {
        bytes.assign(size_t(st.st_size) - sizeof kChangeMagic, '\0');
        if (pread(fd, &bytes[0], bytes.size(), sizeof kChangeMagic) != ssize_t(bytes.size()))
            bytes.clear();
    }
    close(fd);
    // In the order they were made; a record cut short ends the report.
    size_t at = 0;
    while (bytes.size() - at >= sizeof(uint32_t)) {
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + at, sizeof n);
        if (bytes.size() - at - sizeof n < n) break;
        std::string record = bytes.substr(at, sizeof n + n);
        at += sizeof n + n;
        Change c;
        if (!ParseChange(record, c)) break;
        ApplyChange(c.folder, c.before, c.after, c.added, c.removed);
        Tell(record);  // the changes of our children are ours to those who started us
    }
}

NameTable::const_iterator NameTable::find(const std::string& dosName) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), dosName,
                               [](const Entry& e, const std::string& n) { return e.first < n; });
    return it != entries_.end() && it->first == dosName ? it : entries_.end();
}

void NameTable::SealSorted() {
    if (!std::is_sorted(entries_.begin(), entries_.end(),
                        [](const Entry& a, const Entry& b) { return a.first < b.first; }))
        std::sort(entries_.begin(), entries_.end());
}

void NameTable::Seal(std::map<std::string, std::vector<std::string>>* folded) {
    std::sort(entries_.begin(), entries_.end());
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (out > 0 && entries_[out - 1].first == entries_[i].first) {
            // Two host names fold to one DOS name: neither is that name. Sorted
            // by host name too, so each list comes out in order.
            auto& hosts = (*folded)[entries_[i].first];
            if (hosts.empty()) hosts.push_back(entries_[out - 1].second);
            hosts.push_back(std::move(entries_[i].second));
            entries_[out - 1].second.clear();
            continue;
        }
        if (out != i) entries_[out] = std::move(entries_[i]);
        ++out;
    }
    entries_.resize(out);
}

bool NameTable::Insert(const std::string& dosName, const std::string& hostName) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), dosName,
                               [](const Entry& e, const std::string& n) { return e.first < n; });
    if (it == entries_.end() || it->first != dosName) entries_.emplace(it, dosName, hostName);
    else if (it->second != hostName) return false;
    return true;
}

size_t HostDirReads() { return g_reads.load(); }

}  // namespace dos
