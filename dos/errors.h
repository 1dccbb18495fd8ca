// DOS error codes as the platform reports them.
#pragma once

namespace dos {

enum Error : int {
    kOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kNoMemory = 8,
    kInvalidDrive = 15,
    kNoMoreFiles = 18,
    kReadFault = 30,
    kChangedMeanwhile = 32,  // DOS's sharing violation: another program had the file
    kDiskFull = 39,
    kFileExists = 80,
};

// The DOS code for a host errno value.
int FromErrno(int err);

// A DOS error in words, for messages ("access denied", "disk full").
const char* ErrorText(int error);

}  // namespace dos
