// An ARC or PAK archive as the proof and the tools' pass-over rules see it,
// read once through the one ARC reader: its members, and what lies outside
// them, which a new archive made from the members alone would not carry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proof/proof.h"

namespace proof {

struct ArcOutside {
    uint64_t prefixBytes = 0;    // in front of the first header: a self-unpacking program
    uint64_t trailingBytes = 0;  // after the end marker
    // The bytes after the end marker begin as PAK's extended records (FE),
    // which hold comments and the like.
    bool extendedRecords = false;

    bool Empty() const { return prefixBytes == 0 && trailingBytes == 0; }
};

struct ArcFacts {
    std::vector<MemberFact> members;  // as ReadMembers gives them
    ArcOutside outside;
};

// One reading of the archive, at the depth asked; kind is Arc or Pak. False,
// with why, as ReadMembers.
bool ReadArc(std::string_view dosPath, Kind kind, Depth depth, ArcFacts& out, std::string& why);

}  // namespace proof
