#include "dos/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "dos/errors.h"
#include "dos/hostdir.h"
#include "dos/names.h"

namespace dos {
namespace {

std::vector<Drive> g_drives;
bool g_loaded = false;
size_t g_generation = 0;  // counts loads of the table
std::mutex g_tableLock;   // guards the three above

std::string NormalizeRoot(std::string root) {
    char buf[PATH_MAX];
    if (realpath(root.c_str(), buf)) root = buf;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

void Load() {
    g_drives.clear();
    const char* env = std::getenv("DOS_DRIVES");
    std::string spec = env && *env ? env : "C=/";
    size_t i = 0;
    while (i <= spec.size()) {
        size_t end = spec.find(';', i);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(i, end - i);
        i = end + 1;
        if (item.size() < 3 || item[1] != '=') continue;
        char letter = UpperChar(item[0]);
        if (letter < 'A' || letter > 'Z') continue;
        std::string root = NormalizeRoot(item.substr(2));
        if (root.empty() || root[0] != '/') continue;
        bool dup = false;
        for (auto& d : g_drives) dup |= d.letter == letter;
        if (!dup) g_drives.push_back({letter, root});
    }
    g_loaded = true;
    ++g_generation;
}

bool IsUnder(const std::string& path, const std::string& root) {
    if (root == "/") return path.size() >= 1 && path[0] == '/';
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

std::string HostCwd() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return std::string();
    return buf;
}

// The table's load count, loading it first when it has not been.
size_t TableGeneration() {
    std::lock_guard<std::mutex> hold(g_tableLock);
    if (!g_loaded) Load();
    return g_generation;
}

}  // namespace

bool ComputeLocation(const std::string& cwd, Location& loc, std::string& why);

std::string JoinHost(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

const std::vector<Drive>& Drives() {
    std::lock_guard<std::mutex> hold(g_tableLock);
    if (!g_loaded) Load();
    return g_drives;
}

// A reload while other threads use the table is for tests, which do not.
void ReloadDrives() {
    std::lock_guard<std::mutex> hold(g_tableLock);
    Load();
}

const Drive* FindDrive(char letter) {
    letter = UpperChar(letter);
    for (auto& d : Drives())
        if (d.letter == letter) return &d;
    return nullptr;
}

bool HostToDos(const std::string& hostIn, std::string& dosPath) {
    std::string host = hostIn;
    char buf[PATH_MAX];
    if (realpath(host.c_str(), buf)) host = buf;
    const Drive* best = nullptr;
    for (auto& d : Drives())
        if (IsUnder(host, d.root) && (!best || d.root.size() > best->root.size())) best = &d;
    if (!best) return false;
    std::string rest = best->root == "/" ? host.substr(1) : host.substr(best->root.size());
    std::string dos = std::string(1, best->letter) + ":";
    std::string folder = best->root;
    size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] == '/') { ++i; continue; }
        size_t end = rest.find('/', i);
        if (end == std::string::npos) end = rest.size();
        std::string comp = rest.substr(i, end - i);
        i = end;
        std::string name;
        if (!Utf8ToCp437(comp, name) || !IsValidName83(Upper(name)) || comp[0] == '.') return false;
        name = Upper(name);
        std::string host;
        if (LookUpHostName(folder, name, host) != NameLookup::kFound) return false;
        dos += "\\" + name;
        folder = JoinHost(folder, comp);
    }
    if (dos.size() == 2) dos += "\\";
    dosPath = dos;
    return true;
}

bool CurrentLocation(Location& loc, std::string& why) {
    // Our programs never change directory; the answer is kept per directory
    // and drive table, and threads may ask at once.
    struct Cache {
        std::string cwd, why;
        Location loc;
        bool ok = false;
        size_t generation = 0;  // of the drive table; 0 before the first answer
    };
    static Cache cache;
    static std::mutex lock;
    std::string cwd = HostCwd();
    size_t generation = TableGeneration();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!cwd.empty() && cwd == cache.cwd && cache.generation == generation) {
            loc = cache.loc;
            why = cache.why;
            return cache.ok;
        }
    }
    Cache fresh;
    fresh.ok = ComputeLocation(cwd, fresh.loc, fresh.why);
    fresh.cwd = cwd;
    fresh.generation = generation;
    loc = fresh.loc;
    why = fresh.why;
    std::lock_guard<std::mutex> hold(lock);
    cache = std::move(fresh);
    return cache.ok;
}

bool ComputeLocation(const std::string& cwd, Location& loc, std::string& why) {
    std::string dos;
    if (cwd.empty()) {
        why = "The current directory cannot be read.";
        return false;
    }
    const Drive* best = nullptr;
    for (auto& d : Drives())
        if (IsUnder(cwd, d.root) && (!best || d.root.size() > best->root.size())) best = &d;
    if (!best) {
        why = "The current directory " + cwd + " is on no drive of DOS_DRIVES.";
        return false;
    }
    if (!HostToDos(cwd, dos)) {
        why = "The current directory " + cwd + " has no DOS name (every folder below the drive "
              "root needs a unique 8.3 name).";
        return false;
    }
    loc.drive = dos[0];
    loc.dir = dos.size() > 3 ? dos.substr(3) : std::string();
    if (loc.dir.size() > kMaxDirLength) {
        why = "The current directory " + dos + " is longer than DOS allows (" +
              std::to_string(kMaxDirLength) + " characters after the drive).";
        return false;
    }
    return true;
}

std::string Resolved::Full() const {
    std::string s = std::string(1, drive) + ":\\" + dir;
    if (!dir.empty() && !name.empty()) s += "\\";
    return s + name;
}

Resolved Resolve(std::string_view pathIn) {
    Resolved r;
    std::string path = Upper(pathIn);
    for (char& c : path)
        if (c == '/') c = '\\';
    Location cur;
    std::string why;
    bool haveCur = CurrentLocation(cur, why);

    char letter;
    if (path.size() >= 2 && path[1] == ':') {
        letter = path[0];
        path.erase(0, 2);
    } else if (haveCur) {
        letter = cur.drive;
    } else {
        r.error = kInvalidDrive;
        return r;
    }
    const Drive* drive = FindDrive(letter);
    if (!drive || letter < 'A' || letter > 'Z') {
        r.error = kInvalidDrive;
        return r;
    }
    r.drive = drive->letter;

    // The components of the directory to start from.
    std::vector<std::string> comps;
    bool absolute = !path.empty() && path[0] == '\\';
    if (!absolute && haveCur && cur.drive == r.drive) {
        size_t i = 0;
        while (i < cur.dir.size()) {
            size_t end = cur.dir.find('\\', i);
            if (end == std::string::npos) end = cur.dir.size();
            comps.push_back(cur.dir.substr(i, end - i));
            i = end + 1;
        }
    }
    std::vector<std::string> parts;
    {
        size_t i = 0;
        while (i <= path.size()) {
            size_t end = path.find('\\', i);
            if (end == std::string::npos) end = path.size();
            parts.push_back(path.substr(i, end - i));
            i = end + 1;
        }
    }
    // A trailing backslash names the directory itself.
    std::string finalName;
    if (!parts.empty()) {
        finalName = parts.back();
        parts.pop_back();
    }
    if (finalName == "." || finalName == "..") {
        parts.push_back(finalName);
        finalName.clear();
    }
    // DOS reads "M." as M: a dot with nothing after it gives no extension.
    auto bare = [](std::string& comp) {
        if (comp.size() > 1 && comp.back() == '.' && comp.find('.') == comp.size() - 1) comp.pop_back();
    };
    bare(finalName);
    for (std::string& part : parts) bare(part);

    std::string folder = drive->root;
    std::vector<std::string> dosComps;
    // Walk the current directory first, then the typed parts.
    auto enter = [&](const std::string& comp) -> bool {
        if (comp.empty() || comp == ".") return true;
        if (comp == "..") {
            if (!dosComps.empty()) {
                dosComps.pop_back();
                folder = folder.substr(0, folder.rfind('/'));
                if (folder.size() < drive->root.size()) folder = drive->root;
            }
            return true;
        }
        std::string host;
        NameLookup found = LookUpHostName(folder, comp, host);
        if (found != NameLookup::kFound) {
            r.ambiguous = found == NameLookup::kAmbiguous;
            return false;
        }
        std::string next = JoinHost(folder, host);
        struct stat st;
        if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        folder = next;
        dosComps.push_back(comp);
        return true;
    };
    for (auto& c : comps)
        if (!enter(c)) { r.error = kPathNotFound; return r; }
    for (auto& c : parts)
        if (!enter(c)) { r.error = kPathNotFound; return r; }

    for (size_t k = 0; k < dosComps.size(); ++k) r.dir += (k ? "\\" : "") + dosComps[k];
    r.hostDir = folder;
    if (finalName.empty()) {
        r.host = folder;
        r.exists = r.isDir = true;
        if (!dosComps.empty()) {
            r.name = dosComps.back();
            dosComps.pop_back();
            r.dir.clear();
            for (size_t k = 0; k < dosComps.size(); ++k) r.dir += (k ? "\\" : "") + dosComps[k];
            r.hostDir = folder.substr(0, folder.rfind('/'));
            if (r.hostDir.size() < drive->root.size()) r.hostDir = drive->root;
        }
        return r;
    }
    r.name = finalName;
    std::string host;
    NameLookup found = LookUpHostName(folder, finalName, host);
    if (found == NameLookup::kAmbiguous || found == NameLookup::kFound) {
        if (found == NameLookup::kAmbiguous) {
            r.ambiguous = true;
            r.error = kFileNotFound;
            return r;
        }
        r.host = JoinHost(folder, host);
        struct stat st;
        r.exists = stat(r.host.c_str(), &st) == 0;
        r.isDir = r.exists && S_ISDIR(st.st_mode);
    } else {
        r.host = JoinHost(folder, Cp437ToUtf8(finalName));
    }
    return r;
}

}  // namespace dos
