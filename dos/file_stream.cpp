#include "dos/file_stream.h"

#include <cerrno>
#include <unistd.h>

#include "dos/errors.h"

namespace dos {

int FileInput::Open(std::string_view dosPath) {
    int e = file_.Open(dosPath, File::kRead);
    if (e) return e;
    int64_t s = 0;
    if ((e = file_.Size(s))) return e;
    size_ = uint64_t(s);
    return kOk;
}

int FileInput::OpenFound(const std::string& hostPath) {
    int e = file_.OpenHost(hostPath, File::kRead);
    if (e) return e;
    int64_t s = 0;
    if ((e = file_.Size(s))) return e;
    size_ = uint64_t(s);
    return kOk;
}

bool FileInput::ReadAt(uint64_t off, void* p, size_t n) {
    if (off > size_ || n > size_ - off) return false;
    char* out = static_cast<char*>(p);
    while (n) {
        ssize_t k = pread(file_.Descriptor(), out, n, off_t(off));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        out += k;
        off += uint64_t(k);
        n -= size_t(k);
    }
    return true;
}

}  // namespace dos
