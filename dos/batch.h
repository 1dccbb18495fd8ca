// The one writer for every file the programs make or replace: files put into
// one folder together, or none of them, and never a moment in which a name the
// user had is missing.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/files.h"

namespace dos {

// Each file is written under a hidden temporary name in the folder
// (".dos-PID-tN.tmp") and closed when it is finished, so any number of files
// fits a small open-file limit. Opening takes an advisory lock on the folder,
// held until Commit or Abort, so that two writers into one folder take turns;
// it also puts right what a dead process's writer left there (see Recover).
// A writer waiting for a folder below its own lets go of the locks that come
// after that one (by device and inode) until it has it, so that two writers
// whose folders lie in each other's never wait for each other.
//
// Commit first checks that every file to be replaced is still the one that was
// there when it was begun (or the one the caller read, see Expect): same
// device, inode, size and time. Then, file by file, the existing file gets a
// second name (".dos-PID-aN.NAME", a hard link; where the file system has none,
// it is renamed) and the new file is renamed over the name, so the name always
// holds a whole file, old or new. A failing step puts every old file back and
// removes every new one; only when all are in place are the second names
// removed. A signal that ends the program (see Startup) does the same roll-back.
// A new file replacing one takes its mode, owner and group; each file reaches
// the disk before its rename and the folder after. Destroyed without Commit,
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
    // the way to it: Commit makes those that do not exist (before any file is
    // placed), and a roll-back removes them again. An existing one is locked
    // and recovered as the batch's own folder is. Refuses (5) a level that is
    // no valid DOS name or is a device name, and a file or an ambiguous name in
    // a folder's place.
    // With a date (not 0), a folder that Commit makes gets that date and time.
    int AddFolder(const std::string& dosRelPath, uint16_t date = 0, uint16_t time = 0);
    // Starts the next file: a name, or a name in a folder below ("SUB\\A.TXT"),
    // which is declared as by AddFolder. Refuses (5) a device name, an invalid
    // DOS name, a directory or read-only file of that name, and a name already
    // in the batch.
    int Begin(const std::string& dosName);
    // The file Begin opened; write to it until End.
    File& file() { return file_; }
    // The file now begun replaces only the file `read` (what the caller read
    // and based it on; read.exists false: only a name that is still free).
    void Expect(const FileIdentity& read);
    // Stamps, flushes, closes, marks hidden and system (dosattrib.h) and (for
    // kReadOnly in attr) write-protects the file.
    int End(uint16_t date, uint16_t time, uint8_t attr);
    // kChanged when a file to be replaced is no longer the one expected.
    int Commit();
    void Abort();
    // Off: the files need not reach the disk before they are renamed (scratch
    // output that a power cut may lose).
    void SetDurable(bool durable) { durable_ = durable; }
    // The drive letter of the folder.
    char Drive() const { return drive_; }
    // Free space where the files go, as DiskFree counts it, but of the folder's
    // own host file system (a drive may hold other file systems mounted inside).
    bool Space(DiskSpace& space) const;
    size_t Count() const { return entries_.size(); }

private:
    friend void RollBackBatches();
    friend class AtomicOutput;
    enum State : int { kWriting, kWritten, kAside, kPlaced, kGone };
    struct Entry {
        std::string temp, target, aside;  // host paths; aside empty: nothing there
        FileIdentity expect;              // what target must still be at Commit
        bool keepOwner = false;           // a replaced file's mode, owner, group
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        bool moved = false;  // the aside is a rename, not a second link
        volatile int state = kWriting;
    };
    // Locks the folder and, on this run's first visit, recovers it; recovered:
    // something was put back or removed, so listings taken before are stale.
    int OpenHost(const std::string& hostDir, char drive, const std::string& shown, bool& recovered);
    int BeginResolved(const Resolved& r, bool readBack);
    int Finish(bool stamp, uint16_t date, uint16_t time, uint8_t attr);
    void RollBack();
    // A folder below the batch's own.
    struct Place {
        std::string host;
        bool fresh = false;   // made by Commit: holds nothing yet
        dos::Folder listing;  // of an existing folder
    };
    // A folder that Commit makes; made tells a roll-back to remove it.
    struct MadeDir {
        std::string host;
        volatile int made = 0;
        uint16_t date = 0, time = 0;
    };
    const Place* PlaceOf(const std::string& dosRelPath, int& error);
    void Finish();
    void ReleaseFolders();
    std::map<std::string, Place> places_;  // by upper-case DOS path below the folder
    std::vector<MadeDir> made_;            // parents before children
    std::vector<std::pair<dev_t, ino_t>> subLocks_;  // existing folders below, locked
    std::vector<Entry> entries_;
    std::unordered_set<std::string> targets_;  // so that a name is begun once
    Folder folder_;
    std::string hostDir_;
    char drive_ = 'C';
    bool open_ = false;
    bool durable_ = true;
    bool syncEach_ = false;  // each file flushed as it ends, not all at Commit
    bool locked_ = false;
    dev_t dev_ = 0;  // of the locked folder
    ino_t ino_ = 0;
    volatile bool committed_ = false;
    File file_;
};

// True when `now` is still the file `read` (same device, inode, size and
// time), or both are no file.
bool Unchanged(const FileIdentity& now, const FileIdentity& read);

// A program that starts another to replace a file passes what it saw of that
// file in DOS_REPLACE_ONLY, so that the file is replaced only if it is still
// the one the caller read and proved: "absent", or the identity as
// IdentityText writes it. False when the variable is unset or unreadable.
bool ExpectedByCaller(FileIdentity& id);
std::string IdentityText(const FileIdentity& id);
constexpr const char* kReplaceOnlyVariable = "DOS_REPLACE_ONLY";

// A note a program keeps in a folder while one of its steps spans other
// programs and files (a conversion between the new archive and the deletion
// of the old one), so that a later run can tell what a killed run was in the
// middle of: ".dos-PID-TAG.note" (tag: lower-case letters), one line of text,
// on the disk before WriteNote returns. A DOS error.
int WriteNote(std::string_view dosDir, const std::string& tag, const std::string& text);
void RemoveNote(std::string_view dosDir, const std::string& tag);
// The notes of `tag` that processes now gone left in the folder, by host path.
std::vector<std::pair<std::string, std::string>> DeadNotes(std::string_view dosDir,
                                                           const std::string& tag);
void RemoveDeadNote(const std::string& hostPath);

// Puts back what every live Batch changed and removes its temporaries; safe in
// a signal handler (the platform's handlers call it).
void RollBackBatches();

// What a dead process's writer left in a host folder: a second name whose own
// name is free becomes that name again, any other second name and every
// temporary are removed. A process still running is never touched. Done once
// a folder by the first writer of a run (under the folder's lock); says what it
// did in one line. The count of entries it dealt with.
int Recover(const std::string& hostDir);

// Test seam: the n-th step (link or rename) of the next commits (counting from
// 1) fails as an immutable file would, or, with a signal, the program gets
// that signal just before it; n = 0 turns it off.
void FailRenameForTesting(int n, int signal = 0);

}  // namespace dos
