// Inside the platform only: a host folder seen as a DOS directory.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace dos {

// DOS name -> host name, sorted by DOS name: built in one sort rather than a
// tree insert per entry, which matters in folders of thousands of files.
class NameTable {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    const_iterator find(const std::string& dosName) const;
    // While building: any order, duplicates folded by Seal.
    void Add(std::string dosName, std::string hostName) {
        entries_.emplace_back(std::move(dosName), std::move(hostName));
    }
    // Sorts; each DOS name that more than one host name folds to is kept
    // with an empty host name, its host names into folded.
    void Seal(std::map<std::string, std::vector<std::string>>* folded);
    // The same for entries known to be sorted and folded already.
    void SealSorted();
    // Edits of a sealed table; false for a name that another host name has.
    bool Insert(const std::string& dosName, const std::string& hostName);
    void Erase(const_iterator at) { entries_.erase(at); }

private:
    std::vector<Entry> entries_;
};

struct HostDir {
    // DOS name -> host name, for entries whose upper-cased code page 437 form is
    // a valid 8.3 name. A DOS name that two host entries fold to maps to "".
    NameTable names;
    // The host names behind each DOS name that maps to "", sorted.
    std::map<std::string, std::vector<std::string>> folded;
    // Hidden entries the platform's writers make (".dos-..."): temporaries,
    // second names, notes.
    std::vector<std::string> writerNames;
    bool ok = false;  // the folder could be read
};

// The folder's listing, read once and kept while the folder's change time
// shows nobody changed it. Shared and never changed: a listing outlives the
// cache entry it came from.
std::shared_ptr<const HostDir> ReadHostDir(const std::string& hostFolder);
std::string JoinHost(const std::string& folder, const std::string& name);

// One DOS name of a folder, as ReadHostDir's listing has it, but looked up in
// place in a listing handed on by the parent: a lookup in a large folder
// costs no reading of all its names. host: the host name when found.
enum class NameLookup { kAbsent, kFound, kAmbiguous, kUnreadable };
NameLookup LookUpHostName(const std::string& hostFolder, const std::string& dosName,
                          std::string& host);
// A listing handed on by the parent that is the folder as it is now (null
// when there is none, or the folder's own listing is kept here), and a name
// looked up in it: it stays as it was taken, for the rest of the run.
struct HostView;
const HostView* TakeView(const std::string& hostFolder);
NameLookup LookUpInView(const HostView* view, const std::string& dosName, std::string& host);
// The writers' hidden names of a folder (HostDir::writerNames), found as
// LookUpHostName finds a name; false when the folder cannot be read.
bool WriterNames(const std::string& hostFolder, std::vector<std::string>& names);

// What a folder looked like just before a change the program makes itself.
struct FolderStamp {
    bool ok = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {}, ctime = {};
};
FolderStamp StampFolder(const std::string& hostFolder);

// After the program's own change: host names that now exist in the folder and
// names that no longer do. The kept listing is edited instead of read again,
// when the folder was still as listed before the change and its file system
// shows every later change; otherwise it is read again at its next use.
void NoteOwnChange(const std::string& hostFolder, const FolderStamp& before,
                   const std::vector<std::string>& added, const std::vector<std::string>& removed);
// Any change of the folder's names this program made without telling.
void ForgetHostDir(const std::string& hostFolder);

// Around each child's run: BeginChildReport before it starts (sets
// DOS_CHANGES; -1 when no report could be made), ChildStarted once it has,
// EndChildReport once it has ended: the changes of folders it told of are
// taken into the kept listings as this program's own, and told on to the
// program that started this one.
int BeginChildReport();
void ChildStarted(int report);
void EndChildReport(int report);

// Hands the settled listings to the programs started next (DOS_LISTINGS);
// called just before a child process starts.
void ShareListings();

// How many times folders were read from the host (for tests and benchmarks).
size_t HostDirReads();

}  // namespace dos
