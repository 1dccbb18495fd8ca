// Bytes built and read by hand: little-endian fields as the archive formats
// store them, and whole host files.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// n bytes that do not compress, the same for the same seed.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// The low `bytes` bytes of v, appended least significant first.
inline void PutLe(Bytes& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint32_t v) { PutLe(b, v, 2); }
inline void Put32(Bytes& b, uint32_t v) { PutLe(b, v, 4); }

// The same written over bytes already there, at `at`.
inline void Set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

inline uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
inline uint32_t Get16(const Bytes& b, size_t at) { return Get16(b.data() + at); }
inline uint32_t Get32(const Bytes& b, size_t at) { return Get32(b.data() + at); }

// False when the file cannot be opened.
inline bool ReadFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
// Empty when the file cannot be opened.
inline Bytes ReadFile(const std::string& path) {
    Bytes b;
    ReadFile(path, b);
    return b;
}

inline void WriteFile(const std::string& path, const void* data, size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(n));
}
inline void WriteFile(const std::string& path, const Bytes& data) { WriteFile(path, data.data(), data.size()); }
inline void WriteText(const std::string& path, std::string_view text) { WriteFile(path, text.data(), text.size()); }
// Empty when the file cannot be opened.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace support
