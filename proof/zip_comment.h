// A ZIP archive's comment, in its end record, read and written in place. Only
// the tail of the archive is read (at most the end record and a full comment).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proof {

// The comment of the end record that readers take: the one whose comment
// reaches exactly to the end of the file, else the last one whose comment fits.
bool ReadZipComment(std::string_view dosPath, std::vector<uint8_t>& comment, std::string& why);

// What the members and the archive comment leave out of a ZIP archive, and a
// re-pack from its members alone would lose: bytes in front of the archive (a
// self-extractor's program), bytes after its end record, and comments of single
// members. Also what tells why a flat unpacker would refuse it. Read from the
// end record and the central directory only.
struct ZipOutside {
    uint64_t prefixBytes = 0;
    uint64_t trailingBytes = 0;
    std::string commentedMember;  // the first member with a comment of its own
    uint64_t members = 0;
    std::string unfitMember;  // the first whose name is no flat DOS 8.3 name, as stored
};
bool ReadZipOutside(std::string_view dosPath, ZipOutside& out, std::string& why);

// Puts comment into the end record of an archive whose end record closes the
// file, replacing any comment it had. The file is changed in place: meant for
// an archive the caller owns, which is proven again afterwards.
bool WriteZipComment(std::string_view dosPath, const std::vector<uint8_t>& comment, std::string& why);

}  // namespace proof
