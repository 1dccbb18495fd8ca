#include "dos/claim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dos/files.h"

namespace dos {
namespace {

// Opened read-only so that any user can lock a file another user made. An
// existing file is opened without O_CREAT, which sticky folders refuse for
// another user's file.
int OpenClaimFile(const std::string& path) {
    for (int tries = 0; tries < 8; ++tries) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd >= 0) {
            fchmod(fd, 0644);  // whatever the umask: the next user must open it
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// What this process holds, kept where the exit and signal paths can reach it
// without allocating: a second lock on the same file through another open
// would meet the first as if another run held it.
struct Held {
    int fd = -1;
    uint64_t device = 0, inode = 0;
    char path[192] = {};
};
constexpr int kMostHeld = 8;
Held g_held[kMostHeld];
std::atomic<int> g_heldCount{0};  // read by the signal path
std::mutex g_mutex;

}  // namespace

Claim ClaimFolder(std::string_view dosDir) {
    std::string dir(dosDir);
    if (dir.empty() || dir.back() == ':' || dir.back() == '\\') dir += ".";
    FileIdentity id = Identify(dir);
    if (!id.exists) return Claim::kUnknown;
    std::lock_guard<std::mutex> hold(g_mutex);
    for (int i = 0; i < g_heldCount; ++i)
        if (g_held[i].fd >= 0 && g_held[i].device == id.device && g_held[i].inode == id.inode)
            return Claim::kMine;
    const std::string path = std::string(P_tmpdir) + "/.dos-claim-" + std::to_string(id.device) + "-" +
                             std::to_string(id.inode);
    // The holder removes the file as it ends, so a lock won on a file that no
    // longer has that name is worth nothing: open again.
    for (int tries = 0; tries < 8; ++tries) {
        int fd = OpenClaimFile(path);
        if (fd < 0) return Claim::kUnknown;
        struct stat st, named;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return Claim::kUnknown;
        }
        int r;
        do r = flock(fd, LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            return held ? Claim::kInUse : Claim::kUnknown;
        }
        if (lstat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        // fd stays open: the claim lasts as long as the process. One that
        // cannot be recorded leaves its file behind, which does no harm.
        if (g_heldCount < kMostHeld && path.size() < sizeof g_held[0].path) {
            Held& h = g_held[g_heldCount];
            h.device = id.device;
            h.inode = id.inode;
            std::memcpy(h.path, path.c_str(), path.size() + 1);
            h.fd = fd;
            if (++g_heldCount == 1) std::atexit(ReleaseClaims);
        }
        return Claim::kMine;
    }
    return Claim::kUnknown;
}

void ReleaseClaims() {
    for (int i = 0; i < g_heldCount; ++i) {
        Held& h = g_held[i];
        if (h.fd < 0) continue;
        unlink(h.path);  // still locked: whoever opened it meanwhile sees the name gone
        close(h.fd);
        h.fd = -1;
    }
}

}  // namespace dos
