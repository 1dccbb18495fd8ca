// DOS attribute bytes in archives, for tests on both tools: ZIP members marked
// as a DOS packer marks them, and the attribute bytes of an LZH archive.
#pragma once
#include <sys/xattr.h>

#include <cstdint>
#include <map>
#include <string>

namespace dosmarks {

// The central directory's host becomes FAT and the low byte of each named
// member's external attributes its DOS attribute byte.
inline std::string WithDosAttributes(std::string zip, const std::map<std::string, uint8_t>& attrs) {
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        size_t nameLength = size_t(uint8_t(zip[at + 28])) | size_t(uint8_t(zip[at + 29])) << 8;
        auto it = attrs.find(zip.substr(at + 46, nameLength));
        if (it == attrs.end()) continue;
        zip[at + 5] = 0;
        zip[at + 38] = char(it->second);
        zip[at + 39] = zip[at + 40] = zip[at + 41] = 0;
    }
    return zip;
}

// Member name: attribute byte, for an LZH archive of level 0 and 1 headers.
inline std::map<std::string, int> LzhAttributes(const std::string& lzh) {
    std::map<std::string, int> out;
    size_t at = 0;
    auto le32 = [&](size_t p) {
        return uint32_t(uint8_t(lzh[p])) | uint32_t(uint8_t(lzh[p + 1])) << 8 |
               uint32_t(uint8_t(lzh[p + 2])) << 16 | uint32_t(uint8_t(lzh[p + 3])) << 24;
    };
    while (at + 22 < lzh.size() && lzh[at] != 0) {
        size_t size = uint8_t(lzh[at]), nameLength = uint8_t(lzh[at + 21]);
        if (uint8_t(lzh[at + 20]) > 1 || at + 22 + nameLength > lzh.size()) break;
        out[lzh.substr(at + 22, nameLength)] = uint8_t(lzh[at + 19]);
        at += size + 2 + le32(at + 7);  // level 1 counts its extended headers in the packed size
    }
    return out;
}

// Whether the folder's file system keeps user extended attributes.
inline bool KeepsUserAttributes(const std::string& file) {
    return setxattr(file.c_str(), "user.DOSATTRIB", "0x20", 5, 0) == 0;
}

}  // namespace dosmarks
