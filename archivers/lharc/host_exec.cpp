#include "archivers/lharc/host_exec.h"

#include <sys/stat.h>

#include "dos/drives.h"

namespace lharc {

bool MakeExecutable(std::string_view dosPath) {
    dos::Resolved r = dos::Resolve(dosPath);
    struct stat st;
    if (r.error || !r.exists || stat(r.host.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode |= (mode & 0444) >> 2;  // r-- becomes r-x
    return chmod(r.host.c_str(), mode) == 0;
}

}  // namespace lharc
