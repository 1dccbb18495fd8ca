// The shared vectors' checksum list: a line naming a vector ("zip/NAME",
// maybe followed by how it was extracted), then one indented line for each
// member, "SIZE  crc32=HEX  md5=HEX  NAME" (the name may carry a folder).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

struct MemberSum {
    uint64_t size = 0;
    std::string crc, md5;  // hexadecimal, as listed
    std::string name;
};

// By vector, its members in archive order; empty when the file is absent.
std::map<std::string, std::vector<MemberSum>> LoadChecksums(const std::string& path);

}  // namespace support
