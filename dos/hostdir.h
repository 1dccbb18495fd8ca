// Inside the platform only: a host folder seen as a DOS directory.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dos {

struct HostDir {
    // DOS name -> host name, for entries whose upper-cased code page 437 form is
    // a valid 8.3 name. A DOS name that two host entries fold to maps to "".
    std::map<std::string, std::string> names;
    // The host names behind each DOS name that maps to "", sorted.
    std::map<std::string, std::vector<std::string>> folded;
    bool ok = false;  // the folder could be read
};

// Shared and never changed: a listing outlives the cache entry it came from.
std::shared_ptr<const HostDir> ReadHostDir(const std::string& hostFolder);
std::string JoinHost(const std::string& folder, const std::string& name);

}  // namespace dos
