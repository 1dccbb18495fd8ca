// The member names of an archive, as DOS compares them: what the collision
// checks read before anything is unpacked.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace molt {

enum class ArchiveKind { kZip, kArc, kPak, kLzh };

// Fills names with every member's stored name, directory part included,
// upper-cased as DOS folds names. False, with a short reason, when our codecs
// cannot read the archive's directory.
bool MemberNames(std::string_view dosPath, ArchiveKind kind, std::vector<std::string>& names,
                 std::string& why);

}  // namespace molt
