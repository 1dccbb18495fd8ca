// Compresses the members of an archive in parallel, big members in pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/zip_writer.h"

namespace zipenc {

struct MemberInput {
    std::string name;  // code page 437 bytes
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint8_t attr = 0x20;
    const uint8_t* data = nullptr;  // owned by the caller, read only
    size_t size = 0;
};

// The threads to use when the caller has no preference: every core.
unsigned DefaultThreads();

// The most effort whose time on `cores` processors stays within that of a
// single-threaded zlib level 9 (what "zip -9" takes) for the same files.
Effort EffortForCores(unsigned cores);

// Fills out[i] for in[i]: deflated, or stored when deflate does not shrink it.
// The bytes depend only on the inputs and the effort, never on `threads`.
// False when memory ran out or a member is larger than a ZIP member can be.
bool PackMembers(const std::vector<MemberInput>& in, unsigned threads, Effort effort,
                 std::vector<PackedMember>& out);

}  // namespace zipenc
