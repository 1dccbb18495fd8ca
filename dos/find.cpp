/*
 * Runs a DOS file search over one host folder as a snapshot. First splits the pattern into folder
 * and mask, filters the listing from ReadHostDir, and stores all matches before handing out the
 * first through Next. Next only steps through that stored list, so later changes on disk do not
 * show until First runs again.
 */
#include "dos/find.h"

#include <sys/stat.h>

#include "dos/dosattrib.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/hostdir.h"
#include "dos/names.h"
#include "dos/stamp.h"

namespace dos {

int DirSearch::First(std::string_view patternIn, uint8_t attrMask) {
    // Cleared before any return, so a failed search leaves nothing of the last one.
    entries_.clear();
    folded_.clear();
    next_ = 0;
    found_ = FindRecord();
    foundHost_.clear();
    std::string pattern = Upper(patternIn);
    for (char& c : pattern)
        if (c == '/') c = '\\';
    // "C:\BBS\*.ZIP" gives "C:\BBS\" and "*.ZIP"; "C:*.ZIP" gives "C:" and "*.ZIP".
    size_t cut = pattern.find_last_of("\\:");
    std::string dirPart = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (mask.empty()) return kFileNotFound;
    // "C:" alone is the current directory of C; "C:\" its root.
    Resolved dir = Resolve(dirPart.empty() ? std::string(".") : dirPart + ".");
    if (dir.error) return dir.error == kInvalidDrive ? kInvalidDrive : kPathNotFound;
    auto hd = ReadHostDir(dir.host);
    if (!hd->ok) return kPathNotFound;
    for (auto& [name, host] : hd->names) {
        // An empty host marks an ambiguous name, which the folded loop below reports.
        if (host.empty() || !WildMatch(mask, name)) continue;
        std::string full = JoinHost(dir.host, host);
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        Entry e;
        if (S_ISDIR(st.st_mode)) {
            if (!(attrMask & kDirectory)) continue;
            e.rec.attr = kDirectory;
        } else if (S_ISREG(st.st_mode)) {
            e.rec.attr = kArchive | ((st.st_mode & S_IWUSR) ? 0 : kReadOnly);
            // Clamped, not wrapped: a 5 GiB file would otherwise show as 1 GiB.
            e.rec.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
        } else {
            continue;
        }
        // As DOS: a hidden or system entry only for a mask that asks for it.
        e.rec.attr |= HostHiddenSystem(full);
        // An entry both hidden and system (0x06) needs both bits: mask 0x02 leaves 0x04, and it is
        // skipped.
        if ((e.rec.attr & (kHidden | kSystem)) & ~attrMask) continue;
        UnixToDos(st.st_mtime, e.rec.date, e.rec.time);
        e.rec.name = name;
        e.host = full;
        entries_.push_back(std::move(e));
    }
    for (auto& [name, hosts] : hd->folded) {
        if (!WildMatch(mask, name)) continue;
        bool wanted = false;
        for (const std::string& h : hosts) {
            struct stat st;
            std::string full = JoinHost(dir.host, h);
            wanted |= stat(full.c_str(), &st) == 0 &&
                      (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (attrMask & kDirectory)));
        }
        if (wanted) folded_.push_back({name, hosts});
    }
    // Folded() is already filled here, so it can hold names even when nothing was found.
    if (entries_.empty()) return kFileNotFound;
    return Next();
}

int DirSearch::Next() {
    // At the end, the found record and host path keep the last entry.
    if (next_ >= entries_.size()) return kNoMoreFiles;
    found_ = entries_[next_].rec;
    foundHost_ = entries_[next_].host;
    ++next_;
    return kOk;
}

}  // namespace dos
