// One run at a time in a folder that a program fills and empties as it works
// (tuck's working directory), across users and without touching the folder.
#pragma once
#include <string_view>

namespace dos {

enum class Claim {
    kMine,     // held by this process until it ends, however it ends
    kInUse,    // another process holds it
    kUnknown,  // the claim could not be made or checked
};

// Claims the folder for this process. The claim is an flock on a file in the
// system's temporary folder named by the folder's device and inode, not on the
// folder itself: the writer locks the folder while it commits, and the
// programs this one starts to fill it would wait for ever on the claim. The
// children inherit it, so one left running by a killed parent keeps the
// folder until it ends too.
Claim ClaimFolder(std::string_view dosDir);

// Gives up this process's claims and removes their files; safe in a signal
// handler. The platform's exit and stop paths call it; a killed process
// leaves its file, which the next claim of that folder uses.
void ReleaseClaims();

}  // namespace dos
