// The one host permission the platform has no call for yet: the execute bit
// that a self-extracting program needs on this host.
#pragma once
#include <string_view>

namespace lharc {

// Gives execute permission wherever the file has read permission.
bool MakeExecutable(std::string_view dosPath);

}  // namespace lharc
