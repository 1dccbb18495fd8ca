// The LZH half of ReadMembers, kept apart so that the streaming LZH reader
// can replace it alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proof/proof.h"

namespace proof {

// The members of the LZH archive in data; with program, the archive is the one
// appended to a self-extracting program, found as the LZH codec finds it.
bool ReadLzh(const std::vector<uint8_t>& data, bool program, Depth depth,
             std::vector<MemberFact>& out, std::string& why);

}  // namespace proof
