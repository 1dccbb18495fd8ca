// Every entry of a host folder, hidden ones included, with its bytes and mode:
// what "the folder is as it was" means in these tests.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace support {

inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name, content;
        struct stat st;
        lstat(path.c_str(), &st);
        content = "mode " + std::to_string(st.st_mode & 0777) + ":";
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
            std::fclose(f);
        }
        out[name] = content;
    }
    closedir(d);
    return out;
}

// The same for a whole tree: every entry below dir by its relative path, a
// folder as "dir", so that a folder left behind or missing shows.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* d = opendir((rel.empty() ? dir : dir + "/" + rel).c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string sub = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        lstat((dir + "/" + sub).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[sub] = "dir";
            for (auto& [k, v] : TreeSnapshot(dir, sub)) out[k] = v;
        } else {
            out[sub] = Snapshot(dir + (rel.empty() ? "" : "/" + rel))[name];
        }
    }
    closedir(d);
    return out;
}

// The names in a host folder, hidden ones too, sorted.
inline std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace support
