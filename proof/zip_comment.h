// A ZIP archive as the proof and the tools' pass-over rules see it, read once
// through the one ZIP reader: its members, its comment, and what a re-pack
// from those alone would lose. Also the comment written into a new archive.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proof/proof.h"

namespace proof {

// What the members and the archive comment leave out of a ZIP archive: bytes
// in front of the first member (a self-extractor's program), after its end
// record, and between its records; comments of single members; a volume
// label (no extractor writes it as a file); names that other readers take
// for something else than the code page 437 bytes of a DOS-made archive (the
// form any re-pack stores); an end record that fits the file only roughly.
// Also what tells why a flat unpacker would refuse it.
struct ZipOutside {
    uint64_t prefixBytes = 0;
    uint64_t trailingBytes = 0;
    uint64_t innerBytes = 0;
    std::string damage;           // set when no end record fits exactly: why
    std::string commentedMember;  // the first member with a comment of its own
    std::string volumeLabel;      // the first volume label entry's name
    // The first name that other readers show in UTF-8 (marked so, in a
    // Unicode Path field, or as a Unix packer stores the locale's bytes), as
    // the screen shows it; and the first one of other bytes from a system
    // that is not DOS, which they read by that system's code page.
    std::string utf8Name;
    std::string foreignName;
    uint64_t members = 0;
    std::string unfitMember;  // the first whose name is no flat DOS 8.3 name, as stored

    // The end record fits only roughly, and not merely because bytes follow
    // it (which trailingBytes tells whole).
    bool RoughEnd() const { return !damage.empty() && !(trailingBytes > 0 && prefixBytes == 0 && innerBytes == 0); }
};

struct ZipFacts {
    std::vector<MemberFact> members;  // as ReadMembers gives them
    std::vector<uint8_t> comment;
    ZipOutside outside;
    bool readsTwoWays = false;  // it did not read: more than one end record fits it exactly
};

// One reading of the archive, at the depth asked; false, with why, as
// ReadMembers (an archive that reads two ways does not read).
bool ReadZip(std::string_view dosPath, Depth depth, ZipFacts& out, std::string& why);

// Puts comment into the end record of an archive whose end record closes the
// file exactly, replacing any comment it had. The file is changed in place:
// meant for an archive the caller owns, which is proven again afterwards.
bool WriteZipComment(std::string_view dosPath, const std::vector<uint8_t>& comment, std::string& why);

}  // namespace proof
