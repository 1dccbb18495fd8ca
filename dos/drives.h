// Drive letters mapped onto host folders, and DOS paths resolved through them.
//
// DOS_DRIVES maps letters to host folders ("C=/srv/bbs;D=/mnt/cdrom"); unset, it
// means C=/. The current drive and directory follow the host working directory:
// the drive whose root is its longest prefix.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct Drive {
    char letter;       // 'A'..'Z'
    std::string root;  // absolute host folder, no trailing slash except for "/"
};

// The table read from DOS_DRIVES; read again by ReloadDrives (for tests).
const std::vector<Drive>& Drives();
void ReloadDrives();
const Drive* FindDrive(char letter);  // any case; null when not mapped

// The current drive and directory. dir is the DOS path below the drive's root,
// without leading or trailing backslash ("" for the root).
struct Location {
    char drive = 'C';
    std::string dir;
};

// Longest DOS directory path (without drive and leading backslash) DOS can hold.
constexpr size_t kMaxDirLength = 63;

// Fills loc from the host working directory. False, with a message for the user,
// when the working directory lies outside every drive, has a component that is no
// DOS name (or is ambiguous), or has a DOS path longer than DOS allows.
bool CurrentLocation(Location& loc, std::string& why);

// The result of resolving a DOS path.
struct Resolved {
    int error = 0;           // 0, or kPathNotFound / kInvalidDrive / kFileNotFound
    bool ambiguous = false;  // a component folds to more than one host entry
    bool exists = false;     // the final component exists
    bool isDir = false;      // ... and is a directory
    std::string host;        // host path of the final component
    char drive = 'C';
    std::string dir;         // DOS directory of the final component, no leading '\'
    std::string name;        // DOS name of the final component ("" for a root)
    std::string hostDir;     // host folder that holds (or would hold) the final component
    // The full DOS path: "C:\DIR\NAME".
    std::string Full() const;
};

// Resolves a DOS path ("C:\BBS\A.ZIP", "A.ZIP", "..\X", "D:FILE") one component at
// a time, ignoring case. Every directory component must exist. The final
// component need not: then host names it as given, upper-cased, in UTF-8. A path
// that is already absolute on the host (begins with '/') is not accepted here.
Resolved Resolve(std::string_view dosPath);

// The DOS form of an absolute host path; false when it has none.
bool HostToDos(const std::string& host, std::string& dosPath);

}  // namespace dos
