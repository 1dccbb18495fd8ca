// What lharc's steps share: its exit codes and its one way to report.
#pragma once

#include <string>
#include <vector>

namespace lharc {

// Exit codes as the callers read them.
enum Exit {
    kOk = 0,
    kWarning = 1,      // files named but not found, or a CRC error
    kFatal = 2,  // nothing made: nothing to freeze, bad arguments, bad archive
    // The archive could not be written; an old one is untouched. Not 3: to
    // molt's user, 3 says the old archive was deleted and a work file left.
    kWriteFailed = 2,
};

// DOS text; the console shows it in UTF-8.
void Say(const std::string& text);

// lharc a: every file that the patterns match frozen into `archive` (its
// extension already added), replacing the members of the same names.
int Freeze(const std::string& archive, const std::vector<std::string>& patterns);

}  // namespace lharc
