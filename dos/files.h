// Files and directories named by DOS paths. Every call returns a DOS error code
// (0 on success, see errors.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives.h"

struct stat;

namespace dos {

struct HostDir;
struct HostView;

// An open file. Closed by Close() or the destructor.
class File {
public:
    enum Mode { kRead, kWrite, kReadWrite };
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens an existing file. Opening for writing refuses a read-only file (5).
    int Open(std::string_view dosPath, Mode mode);
    // Creates or truncates a file (DOS "create"): a new file gets its DOS name as
    // given, an existing one keeps its host name; a read-only one is refused.
    int Create(std::string_view dosPath);
    // Opens for writing at the end, creating the file when it does not exist.
    int Append(std::string_view dosPath);
    int OpenHost(const std::string& hostPath, Mode mode);  // inside the platform
    int CreateHostNew(const std::string& hostPath);         // the same; 80 when it exists

    int Read(void* buf, size_t n, size_t& got);
    int Write(const void* buf, size_t n);  // all of it or an error (39 disk full)
    int Seek(int64_t pos);                 // from the start
    int Size(int64_t& size);
    int GetStamp(uint16_t& date, uint16_t& time);
    int SetStamp(uint16_t date, uint16_t time);
    int Flush();                           // to the disk
    int Truncate(int64_t size);            // cuts the file at size bytes
    int Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

private:
    int OpenForWriting(std::string_view dosPath, int how);  // how: O_TRUNC or O_APPEND
    int fd_ = -1;
};

// Attribute byte of a file or directory (kReadOnly, kDirectory, kArchive).
int GetAttributes(std::string_view dosPath, uint8_t& attr);
// Sets the attribute byte: only read-only has an effect on the host.
int SetAttributes(std::string_view dosPath, uint8_t attr);
int DeleteFile(std::string_view dosPath);
int RenameFile(std::string_view from, std::string_view to);
int MakeDir(std::string_view dosPath);
int RemoveDir(std::string_view dosPath);  // not empty: 5
int GetFileStamp(std::string_view dosPath, uint16_t& date, uint16_t& time);
// Sets the date and time of last write; as DOS, this needs write access (5).
int SetFileStamp(std::string_view dosPath, uint16_t date, uint16_t time);
int FileSize(std::string_view dosPath, int64_t& size);
bool Exists(std::string_view dosPath);
bool IsDirectory(std::string_view dosPath);

// Identity of a file, to tell a file that changed from one that did not.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
FileIdentity Identify(std::string_view dosPath);
// Whether the host entry of a DOS path is a symbolic link, which DOS cannot
// tell from a file: writing a new file in its place would undo the link.
bool IsHostLink(std::string_view dosPath);
// Platform-internal: the identity a stat() result gives.
FileIdentity IdentityOfStat(const struct ::stat& st);
// The identity of the file an open File reads: what was read, whatever its
// name holds now.
FileIdentity Identify(const File& file);

int ReadWholeFile(std::string_view dosPath, std::vector<uint8_t>& out);

class Batch;

// Writes one file whole or not at all: a Batch of one file (see batch.h),
// whose temporary may be read back before Commit puts it in place.
class AtomicOutput {
public:
    AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();

    // Refuses a read-only or directory destination (5), a missing directory (3).
    int Begin(std::string_view dosPath);
    // The same for a destination already resolved (see Folder).
    int Begin(const Resolved& target);
    // Replace only the file the caller read (see Batch::Expect).
    void Expect(const FileIdentity& read);
    File& file();  // the temporary, open for reading and writing
    int Write(const void* buf, size_t n) { return file().Write(buf, n); }
    // Stamp and attributes given here are set before the rename. durable: the
    // data reaches the disk before the rename (off for scratch output).
    int Commit(uint16_t date, uint16_t time, uint8_t attr, bool durable = true);
    // Keeps the temporary's own date; of marks only hidden and system count
    // (a file written into keeps them in DOS).
    int Commit(uint8_t marks = 0);
    void Abort();
    // DOS form of the destination.
    const std::string& DosPath() const { return dosPath_; }

private:
    Batch* batch_;
    std::string dosPath_;
};

// A directory resolved and listed once, for writing many files into it: its
// entries are named without reading the directory again.
class Folder {
public:
    // dosDir: "" for the current directory. 3 when it is not a directory.
    int Open(std::string_view dosDir);
    // What Resolve would give for a name in this folder as it was when opened.
    Resolved Entry(const std::string& dosName) const;

private:
    Resolved dir_;
    std::shared_ptr<const HostDir> listing_;
    const HostView* view_ = nullptr;  // or the listing handed on, looked up in place
};

// Attribute byte of a resolved entry (kReadOnly, kDirectory, kArchive); 2 when
// it does not exist.
int GetAttributes(const Resolved& r, uint8_t& attr);

// Removes every temporary of a live AtomicOutput or Batch and puts back what
// they moved aside; safe in a signal handler.
void RemoveTemporaries();

// Free space of a drive, as DOS reports it: 512-byte sectors, clusters of the
// file system's fragment size. The free-cluster count is not cut to 16 bits.
struct DiskSpace {
    int sectorsPerCluster = 0;
    uint64_t freeClusters = 0;
    uint64_t totalClusters = 0;
    int bytesPerSector = 512;
};
// letter 0 means the current drive; false for a drive that is not mapped.
bool DiskFree(char letter, DiskSpace& space);

}  // namespace dos
