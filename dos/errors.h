// DOS error codes as the platform reports them.
//
// Errors, layer by layer, each turned into the next only where two layers
// meet (the same rule as at the top of codecs/stream/stream.h):
// - dos answers with these int codes, 0 for success; a call that can fail
//   in words too (CurrentLocation, say) returns bool with why. Host errno
//   values become codes here (FromErrno), never above.
// - codecs answer with a codec::Status; the platform's file streams say only
//   true or false to them, and keep the DOS code for their owner.
// - the proof and archivers/common answer with bool and why in words, or
//   with a DOS code where they write files.
// - programs turn all of these into their messages and exit codes at the
//   call that got them; tuck's steps throw StepFailure to its error trap and
//   molt ends a run through FinishRun or Fatal, as each tool's errors go.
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
