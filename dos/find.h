// The directory search: DOS find-first / find-next with an attribute mask.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum Attr : uint8_t {
    kReadOnly = 0x01,
    kHidden = 0x02,
    kSystem = 0x04,
    kVolume = 0x08,
    kDirectory = 0x10,
    kArchive = 0x20,
};

struct FindRecord {
    uint8_t attr = 0;
    uint16_t time = 0;  // packed DOS time
    uint16_t date = 0;  // packed DOS date
    uint32_t size = 0;
    std::string name;   // DOS name, upper case, at most 12 characters
};

// A DOS name that more than one host entry of a directory folds to (A.ZIP and
// a.zip): it is no entry of the directory, and no search finds it.
struct FoldedName {
    std::string name;                // the DOS name, upper case
    std::vector<std::string> hosts;  // the host names, sorted
};

// Lists the entries of a DOS directory that are visible to DOS: valid 8.3 names,
// not ambiguous, sorted by name. As DOS does, hidden and system entries come
// only when the mask has kHidden or kSystem, directories only when it has
// kDirectory; volume entries never exist here.
class DirSearch {
public:
    // Starts a new search on a pattern ("C:\BBS\*.ZIP", "*.*"); 0 when an entry
    // was found, else a DOS error (2 no match, 3 path not found, 15 bad drive).
    int First(std::string_view pattern, uint8_t attrMask);
    // 0 and the next entry, or 18 when there are no more.
    int Next();
    const FindRecord& Found() const { return found_; }
    // Host path of the entry last found.
    const std::string& FoundHost() const { return foundHost_; }
    // The names the pattern matches that the search passed over because they
    // are folded, where one of the host entries is of a kind the mask asks for.
    const std::vector<FoldedName>& Folded() const { return folded_; }

private:
    struct Entry {
        FindRecord rec;
        std::string host;
    };
    std::vector<Entry> entries_;
    std::vector<FoldedName> folded_;
    size_t next_ = 0;
    FindRecord found_;
    std::string foundHost_;
};

}  // namespace dos
