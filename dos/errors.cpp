#include "dos/errors.h"

#include <cerrno>

namespace dos {

int FromErrno(int err) {
    switch (err) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ENOTEMPTY: case EBUSY: case ETXTBSY:
        return kAccessDenied;
    case EEXIST: return kFileExists;
    case EMFILE: case ENFILE: return kTooManyFiles;
    case ENOMEM: return kNoMemory;
    case ENOSPC: case EDQUOT: case EFBIG: return kDiskFull;
    case EBADF: return kInvalidHandle;
    default: return kReadFault;
    }
}

const char* ErrorText(int error) {
    switch (error) {
    case kOk: return "no error";
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "invalid handle";
    case kNoMemory: return "out of memory";
    case kInvalidDrive: return "invalid drive";
    case kNoMoreFiles: return "no more files";
    case kReadFault: return "read fault";
    case kChangedMeanwhile: return "changed by another program since it was read";
    case kDiskFull: return "disk full";
    case kFileExists: return "file exists";
    default: return "DOS error";
    }
}

}  // namespace dos
