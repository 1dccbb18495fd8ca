#include "dos/claim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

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

// What this process holds: a second lock on the same file from another open
// would meet the first as if another run held it.
std::mutex g_mutex;
std::set<std::pair<uint64_t, uint64_t>> g_held;

}  // namespace

Claim ClaimFolder(std::string_view dosDir) {
    std::string dir(dosDir);
    if (dir.empty() || dir.back() == ':' || dir.back() == '\\') dir += ".";
    FileIdentity id = Identify(dir);
    if (!id.exists) return Claim::kUnknown;
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_held.count({id.device, id.inode})) return Claim::kMine;
    const std::string path = std::string(P_tmpdir) + "/.dos-claim-" + std::to_string(id.device) + "-" +
                             std::to_string(id.inode);
    int fd = OpenClaimFile(path);
    if (fd < 0) return Claim::kUnknown;
    struct stat st;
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
    g_held.insert({id.device, id.inode});
    return Claim::kMine;  // fd stays open: the claim lasts as long as the process
}

}  // namespace dos
