#include "dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dosattrib.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/find.h"
#include "dos/hostdir.h"
#include "dos/names.h"
#include "dos/stamp.h"

namespace dos {
namespace {

int Err() { return FromErrno(errno); }

std::string BaseName(const std::string& host) { return host.substr(host.rfind('/') + 1); }

// Resolves a path that must name an existing entry.
int ResolveExisting(std::string_view dosPath, Resolved& r) {
    r = Resolve(dosPath);
    if (r.error) return r.error;
    if (!r.exists) return kFileNotFound;
    return kOk;
}

// Read-only is the owner's write bit, judged here: root would be let through.
bool ReadOnlyHost(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int SetTimes(int fd, uint16_t date, uint16_t time) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = DosToUnix(date, time);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return futimens(fd, ts) == 0 ? kOk : Err();
}

}  // namespace

File::~File() { Close(); }

int File::OpenHost(const std::string& host, Mode mode) {
    Close();
    int flags = mode == kRead ? O_RDONLY : mode == kWrite ? O_WRONLY : O_RDWR;
    fd_ = open(host.c_str(), flags | O_CLOEXEC);
    return fd_ < 0 ? Err() : kOk;
}

int File::CreateHostNew(const std::string& host) {
    Close();
    fd_ = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd_ < 0 ? Err() : kOk;
}

int File::Open(std::string_view dosPath, Mode mode) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    if (r.isDir || (mode != kRead && ReadOnlyHost(r.host))) return kAccessDenied;
    return OpenHost(r.host, mode);
}

int File::Create(std::string_view dosPath) { return OpenForWriting(dosPath, O_TRUNC); }

int File::Append(std::string_view dosPath) { return OpenForWriting(dosPath, O_APPEND); }

// A name that is not there yet is a change of the folder's own making.
int File::OpenForWriting(std::string_view dosPath, int how) {
    Close();
    Resolved r = Resolve(dosPath);
    if (r.error) return r.error == kFileNotFound ? kAccessDenied : r.error;
    if (r.isDir || !IsNameToCreate(r.name) || ReadOnlyHost(r.host)) return kAccessDenied;
    FolderStamp before = StampFolder(r.hostDir);
    fd_ = open(r.host.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, 0644);
    if (fd_ < 0) return Err();
    if (!r.exists) NoteOwnChange(r.hostDir, before, {BaseName(r.host)}, {});
    return kOk;
}

int File::Read(void* buf, size_t n, size_t& got) {
    got = 0;
    if (fd_ < 0) return kInvalidHandle;
    while (got < n) {
        ssize_t k = read(fd_, static_cast<char*>(buf) + got, n - got);
        if (k < 0) {
            if (errno == EINTR) continue;
            return kReadFault;
        }
        if (k == 0) break;
        got += size_t(k);
    }
    return kOk;
}

int File::Write(const void* buf, size_t n) {
    if (fd_ < 0) return kInvalidHandle;
    size_t done = 0;
    while (done < n) {
        ssize_t k = write(fd_, static_cast<const char*>(buf) + done, n - done);
        if (k < 0) {
            if (errno == EINTR) continue;
            return Err();
        }
        if (k == 0) return kDiskFull;
        done += size_t(k);
    }
    return kOk;
}

int File::Seek(int64_t pos) {
    if (fd_ < 0) return kInvalidHandle;
    return lseek(fd_, pos, SEEK_SET) < 0 ? Err() : kOk;
}

int File::Size(int64_t& size) {
    struct stat st;
    if (fd_ < 0) return kInvalidHandle;
    if (fstat(fd_, &st) != 0) return Err();
    size = st.st_size;
    return kOk;
}

int File::GetStamp(uint16_t& date, uint16_t& time) {
    struct stat st;
    if (fd_ < 0) return kInvalidHandle;
    if (fstat(fd_, &st) != 0) return Err();
    UnixToDos(st.st_mtime, date, time);
    return kOk;
}

int File::SetStamp(uint16_t date, uint16_t time) {
    if (fd_ < 0) return kInvalidHandle;
    return SetTimes(fd_, date, time);
}

int File::Truncate(int64_t size) {
    if (fd_ < 0) return kInvalidHandle;
    return ftruncate(fd_, size) == 0 ? kOk : Err();
}

int File::Flush() {
    if (fd_ < 0) return kInvalidHandle;
    return fsync(fd_) == 0 || errno == EINVAL ? kOk : Err();
}

int File::Close() {
    if (fd_ < 0) return kOk;
    int rc = close(fd_);
    fd_ = -1;
    return rc == 0 ? kOk : Err();
}

int GetAttributes(std::string_view dosPath, uint8_t& attr) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    return GetAttributes(r, attr);
}

int SetAttributes(std::string_view dosPath, uint8_t attr) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return Err();
    mode_t mode = st.st_mode & 07777;
    mode = (attr & kReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    // A user attribute needs write access: it is set while the file has it.
    if (!(attr & kReadOnly) && chmod(r.host.c_str(), mode) != 0) return Err();
    if (int e = SetHostHiddenSystem(r.host, attr)) return e;
    if ((attr & kReadOnly) && chmod(r.host.c_str(), mode) != 0) return Err();
    return kOk;
}

int DeleteFile(std::string_view dosPath) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return Err();
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return kAccessDenied;
    FolderStamp before = StampFolder(r.hostDir);
    if (unlink(r.host.c_str()) != 0) return Err();
    NoteOwnChange(r.hostDir, before, {}, {BaseName(r.host)});
    return kOk;
}

int RenameFile(std::string_view from, std::string_view to) {
    Resolved a;
    if (int e = ResolveExisting(from, a)) return e;
    Resolved b = Resolve(to);
    if (b.error) return b.error == kFileNotFound ? kAccessDenied : b.error;
    if (b.exists || !IsNameToCreate(b.name)) return kAccessDenied;  // DOS rename never replaces
    FolderStamp fromBefore = StampFolder(a.hostDir), toBefore = StampFolder(b.hostDir);
    if (rename(a.host.c_str(), b.host.c_str()) != 0) return Err();
    if (a.hostDir == b.hostDir) {
        NoteOwnChange(a.hostDir, fromBefore, {BaseName(b.host)}, {BaseName(a.host)});
    } else {
        NoteOwnChange(a.hostDir, fromBefore, {}, {BaseName(a.host)});
        NoteOwnChange(b.hostDir, toBefore, {BaseName(b.host)}, {});
    }
    return kOk;
}

int MakeDir(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    if (r.error) return r.error == kFileNotFound ? kAccessDenied : r.error;
    if (r.exists || !IsNameToCreate(r.name)) return kAccessDenied;
    FolderStamp before = StampFolder(r.hostDir);
    if (mkdir(r.host.c_str(), 0755) != 0) return Err();
    NoteOwnChange(r.hostDir, before, {BaseName(r.host)}, {});
    return kOk;
}

int RemoveDir(std::string_view dosPath) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e == kFileNotFound ? kPathNotFound : e;
    if (!r.isDir) return kPathNotFound;
    FolderStamp before = StampFolder(r.hostDir);
    if (rmdir(r.host.c_str()) != 0) return Err();
    NoteOwnChange(r.hostDir, before, {}, {BaseName(r.host)});
    return kOk;
}

int GetFileStamp(std::string_view dosPath, uint16_t& date, uint16_t& time) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return Err();
    UnixToDos(st.st_mtime, date, time);
    return kOk;
}

int SetFileStamp(std::string_view dosPath, uint16_t date, uint16_t time) {
    File f;
    if (int e = f.Open(dosPath, File::kWrite)) return e;
    int e = f.SetStamp(date, time);
    int c = f.Close();
    return e ? e : c;
}

int FileSize(std::string_view dosPath, int64_t& size) {
    Resolved r;
    if (int e = ResolveExisting(dosPath, r)) return e;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return Err();
    size = st.st_size;
    return kOk;
}

bool Exists(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    return !r.error && r.exists;
}

bool IsDirectory(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    return !r.error && r.exists && r.isDir;
}

FileIdentity IdentityOfStat(const struct ::stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

FileIdentity Identify(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    struct stat st;
    if (r.error || !r.exists || stat(r.host.c_str(), &st) != 0) return FileIdentity();
    return IdentityOfStat(st);
}

bool IsHostLink(std::string_view dosPath) {
    Resolved r = Resolve(dosPath);
    struct stat st;
    return !r.error && r.exists && lstat(r.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FileIdentity Identify(const File& file) {
    struct stat st;
    if (!file.IsOpen() || fstat(file.Descriptor(), &st) != 0) return FileIdentity();
    return IdentityOfStat(st);
}

int ReadWholeFile(std::string_view dosPath, std::vector<uint8_t>& out) {
    File f;
    if (int e = f.Open(dosPath, File::kRead)) return e;
    int64_t size = 0;
    if (int e = f.Size(size)) return e;
    out.resize(size_t(size));
    size_t got = 0;
    if (int e = f.Read(out.data(), out.size(), got)) return e;
    out.resize(got);
    return f.Close();
}

int Folder::Open(std::string_view dosDir) {
    listing_.reset();
    view_ = nullptr;
    std::string d(dosDir);
    if (d.empty()) d = ".";
    else if (d.back() == '\\' || d.back() == ':') d += ".";
    dir_ = Resolve(d);
    if (dir_.error || !dir_.isDir) return kPathNotFound;
    view_ = TakeView(dir_.host);
    if (view_) return kOk;
    listing_ = ReadHostDir(dir_.host);
    if (!listing_->ok) return kPathNotFound;
    return kOk;
}

Resolved Folder::Entry(const std::string& dosName) const {
    Resolved r;
    r.drive = dir_.drive;
    r.dir = dir_.name.empty() ? dir_.dir : (dir_.dir.empty() ? dir_.name : dir_.dir + "\\" + dir_.name);
    r.hostDir = dir_.host;
    r.name = Upper(dosName);
    std::string host;
    NameLookup found = NameLookup::kAbsent;
    if (view_) {
        found = LookUpInView(view_, r.name, host);
    } else if (listing_) {
        auto it = listing_->names.find(r.name);
        if (it != listing_->names.end()) {
            host = it->second;
            found = host.empty() ? NameLookup::kAmbiguous : NameLookup::kFound;
        }
    }
    if (found == NameLookup::kAmbiguous) {
        r.ambiguous = true;
        r.error = kFileNotFound;
        return r;
    }
    if (found == NameLookup::kFound) {
        r.host = JoinHost(dir_.host, host);
    } else {
        r.host = JoinHost(dir_.host, Cp437ToUtf8(r.name));
    }
    struct stat st;
    r.exists = lstat(r.host.c_str(), &st) == 0 && stat(r.host.c_str(), &st) == 0;
    r.isDir = r.exists && S_ISDIR(st.st_mode);
    return r;
}

int GetAttributes(const Resolved& r, uint8_t& attr) {
    if (r.error) return r.error;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return Err();
    if (S_ISDIR(st.st_mode)) attr = kDirectory;
    else attr = kArchive | ((st.st_mode & S_IWUSR) ? 0 : kReadOnly);
    attr |= HostHiddenSystem(r.host);
    return kOk;
}

bool DiskFree(char letter, DiskSpace& space) {
    space = DiskSpace();
    std::string root;
    if (letter == 0) {
        Location loc;
        std::string why;
        if (!CurrentLocation(loc, why)) return false;
        letter = loc.drive;
    }
    const Drive* d = FindDrive(letter);
    if (!d) return false;
    struct statvfs vfs;
    if (statvfs(d->root.c_str(), &vfs) != 0) return false;
    unsigned long frag = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space.bytesPerSector = 512;
    space.sectorsPerCluster = int(frag / 512 ? frag / 512 : 1);
    uint64_t cluster = uint64_t(space.sectorsPerCluster) * 512;
    space.freeClusters = uint64_t(vfs.f_bavail) * frag / cluster;
    space.totalClusters = uint64_t(vfs.f_blocks) * frag / cluster;
    return true;
}

}  // namespace dos
