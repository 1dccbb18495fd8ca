// The proof that a new archive holds what an old one held, read with our own
// codecs, before the old one is given up: every member of the old archive must
// be in the new one under the same DOS name, with the same size, content, date
// and attributes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proof {

// One member as the proof sees it. A CRC is set only where it is known: from
// the archive's directory, or computed from decoded content.
struct MemberFact {
    // code page 437, upper-cased as DOS folds names; a path's levels joined
    // by '\\', whichever separator the archive stored
    std::string dosName;
    bool folder = false;  // a folder entry (no data): dosName names the folder
    uint64_t size = 0;
    uint32_t crc32 = 0;
    uint16_t crc16 = 0;
    bool hasCrc32 = false;
    bool hasCrc16 = false;
    // The date and time (DOS packed form; a date of 0 records none) and the
    // DOS attributes, where the format keeps them.
    uint16_t date = 0, time = 0;
    bool hasStamp = false;
    uint8_t attr = 0;
    bool hasAttr = false;
};

// LzhProgram: a self-extracting program; its archive part is read.
enum class Kind { Zip, Arc, Pak, Lzh, LzhProgram };

// kDirectory: sizes and CRCs as the archive declares them (enough for an old
// archive that the unpacker has just checked). kContent: every member decoded,
// its declared size and CRC checked, and both CRCs computed from the bytes
// (for a new archive, which is trusted for nothing).
enum class Depth { kDirectory, kContent };

// The members of an archive, in its order; false, with why in words, when it
// cannot be read or a member does not decode to what it declares. Volume
// labels are not members: no extractor writes them as files.
bool ReadMembers(std::string_view dosPath, Kind kind, Depth depth, std::vector<MemberFact>& out,
                 std::string& why);

// True when every member of old is in now with the same DOS name, size and
// CRC (each CRC that both sides know; at least one must be common), the same
// date where both record one (as the host keeps it: a date it cannot hold is
// compared as it would be stored) and the same read-only, hidden and system
// marks where both keep attributes, and every folder entry of old is a folder
// of now (an entry, or the folder of one of its members). Members only in now
// are allowed. why names the first member of old that is not held.
bool Holds(const std::vector<MemberFact>& now, const std::vector<MemberFact>& old, std::string& why);

// True when now holds no file that old does not hold under its name, and no
// folder entry that is no folder of old. why names the first that is new.
bool HoldsNothingMore(const std::vector<MemberFact>& now, const std::vector<MemberFact>& old,
                      std::string& why);

}  // namespace proof
