// Pieces of tuck's report as the tests spell them out.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tucktest {

constexpr char kBell = '\a';

// A whole number right-aligned in eight columns.
inline std::string Col8(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8lld", static_cast<long long>(n));
    return buf;
}

inline std::string Pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

inline int64_t Clusters(int64_t size, int64_t cluster) { return (size + cluster - 1) / cluster; }

}  // namespace tucktest
