// Many files put into one folder together, or none of them: what an extractor
// needs so that a failure at any point leaves the folder byte for byte as it was.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/files.h"

namespace dos {

// Each file is written under a hidden temporary name in the folder and closed
// when it is finished, so any number of files fits a small open-file limit.
// Commit moves every existing file of a new file's name aside (a hidden name in
// the same folder) before the new one takes its place; when any step fails,
// every new file is removed and every moved-aside file put back, and only when
// all are in place are the moved-aside files removed. A signal that ends the
// program (see Startup) does the same roll-back. Destroyed without Commit,
// nothing stays. Single-threaded use: the program's main thread.
class Batch {
public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

    // dosDir: "" for the current directory; 3 when it is not a directory.
    int Open(std::string_view dosDir);
    // Declares a folder below the batch's own ("SUB\\DATA"), and each folder on
    // the way to it: Commit makes those that do not exist, and a roll-back
    // removes them again. Refuses (5) a level that is no valid DOS name or is a
    // device name, and a file or an ambiguous name in a folder's place.
    int AddFolder(const std::string& dosRelPath);
    // Starts the next file: a name, or a name in a folder below ("SUB\\A.TXT"),
    // which is declared as by AddFolder. Refuses (5) a device name, an invalid
    // DOS name, a directory or read-only file of that name, and a name already
    // in the batch.
    int Begin(const std::string& dosName);
    // The file Begin opened; write to it until End.
    File& file() { return file_; }
    // Stamps, closes and (for kReadOnly in attr) write-protects the file.
    int End(uint16_t date, uint16_t time, uint8_t attr);
    int Commit();
    void Abort();
    // The drive letter of the folder.
    char Drive() const { return drive_; }
    // Free space where the files go, as DiskFree counts it, but of the folder's
    // own host file system (a drive may hold other file systems mounted inside).
    bool Space(DiskSpace& space) const;
    size_t Count() const { return entries_.size(); }

private:
    friend void RollBackBatches();
    enum State : int { kWriting, kWritten, kPlacing, kPlaced, kGone };
    struct Entry {
        std::string temp, target, aside;  // host paths; aside empty: nothing moved
        volatile int state = kWriting;
    };
    // A folder below the batch's own; host empty for the batch's own.
    struct Place {
        std::string host;
        bool fresh = false;  // made by Commit: holds nothing yet
        dos::Folder listing;  // of an existing folder
    };
    // A folder that Commit makes; made tells a roll-back to remove it.
    struct MadeDir {
        std::string host;
        volatile int made = 0;
    };
    void RollBack();
    const Place* PlaceOf(const std::string& dosRelPath, int& error);
    std::vector<Entry> entries_;
    std::map<std::string, Place> places_;  // by upper-case DOS path below the folder
    std::vector<MadeDir> made_;            // parents before children
    std::unordered_set<std::string> targets_;  // so that a name is begun once
    Folder folder_;
    std::string hostDir_;
    char drive_ = 'C';
    bool open_ = false;
    volatile bool committed_ = false;
    File file_;
};

// Puts back what every live Batch changed and removes its temporaries; safe in
// a signal handler (the platform's handlers call it).
void RollBackBatches();

// Test seam: the n-th rename of the next commits (counting from 1) fails as
// an immutable file would, or, with a signal, the program gets that signal
// just before it; n = 0 turns it off.
void FailRenameForTesting(int n, int signal = 0);

}  // namespace dos
