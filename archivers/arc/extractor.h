// The one extraction routine behind arce, pkunpak, pkunarc and pak.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/archive/archive.h"

namespace arcx {

// Exit codes, the same for all four programs.
enum ExitCode {
    kSuccess = 0,
    kBadArchive = 1,  // bad CRC, not an archive, unknown method, cannot make a file, nothing to extract
    kNoMemory = 2,
    kNoArchive = 3,
    kCannotOpen = 4,
    kReadError = 5,
    kDiskFull = 7,
};

struct Tool {
    const char* name;                    // for messages: "PKUNPAK"
    codec::Format format;                // ARC's methods, or PAK's too
    std::vector<const char*> extensions; // tried in turn on a name without one
};

// Extracts every member of the archive(s) named by `archive` (a DOS path,
// wildcards allowed) flat into the DOS directory `dir` ("" = current). Each
// archive is extracted whole or not at all.
int Run(const Tool& tool, const std::string& archive, const std::string& dir);

// Writes the usage line and gives the exit code for bad arguments.
int Usage(const char* synopsis);

}  // namespace arcx
