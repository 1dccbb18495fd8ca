/*
 * Reads the list line by line into a map: an unindented line sets the current vector, and the
 * indented lines after it are filed under that name.
 */
#include "support/checksums.h"

#include <fstream>
#include <sstream>

namespace support {

std::map<std::string, std::vector<MemberSum>> LoadChecksums(const std::string& path) {
    std::map<std::string, std::vector<MemberSum>> out;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            current = line.substr(0, line.find(' '));
            continue;
        }
        std::istringstream fields(line);
        MemberSum m;
        std::string crc, md5;
        // A line with fewer than four fields, or whose size is not a number, is skipped.
        if (!(fields >> m.size >> crc >> md5 >> m.name)) continue;
        if (crc.rfind("crc32=", 0) != 0 || md5.rfind("md5=", 0) != 0) continue;
        m.crc = crc.substr(6);
        m.md5 = md5.substr(4);
        out[current].push_back(m);
    }
    return out;
}

}  // namespace support
