// The work directory and the upper-casing of command-line words. Nothing here
// reports a failure: every one is dropped where it happens.
#pragma once
#include <string>
#include <string_view>

namespace molt {

// Deletes every file of dir that has a DOS name (read-only, hidden and system
// ones too), showing a "Deleting " line for each before it goes.
// Subdirectories and names DOS cannot hold stay.
void ClearWorkDir(std::string_view dir);
// ClearWorkDir, then removes dir itself when it is empty.
void RemoveWorkDir(std::string_view dir);
// The same without a line on the screen, for a run being stopped.
void DropWorkDir(std::string_view dir);
// The text with a-z made A-Z; every other byte, those above 127 too, unchanged.
std::string UpperCopy(std::string_view text);

}  // namespace molt
