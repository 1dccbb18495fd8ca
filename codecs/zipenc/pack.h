// Compresses the members of an archive in parallel, big members in pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Fills out[i] for in[i]: deflated, or stored when deflate does not shrink it.
// The bytes depend only on the inputs, never on `threads`. False when memory
// ran out or a member is larger than a ZIP member can be.
bool PackMembers(const std::vector<MemberInput>& in, unsigned threads, std::vector<PackedMember>& out);

}  // namespace zipenc
