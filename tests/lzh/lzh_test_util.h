// Small helpers shared by the LZH tests: files, a scratch directory, shell
// commands, a bit packer for hand-made streams, and text-like data.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lzhtest {

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void write_file(const std::string& path, const std::string& s) {
    write_file(path, std::vector<uint8_t>(s.begin(), s.end()));
}

// Exit status of a shell command, -1 when it did not exit normally.
inline int run(const std::string& cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool have_program(const std::string& name) {
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/lzhtestXXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~TempDir() {
        if (!path.empty()) run("rm -rf '" + path + "'");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// MSB-first, as the LZH streams are read.
class BitPacker {
public:
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            acc_ = uint8_t(acc_ << 1 | ((v >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = out_;
        if (bits_) b.push_back(uint8_t(acc_ << (8 - bits_)));
        return b;
    }

private:
    std::vector<uint8_t> out_;
    uint8_t acc_ = 0;
    int bits_ = 0;
};

// Words drawn with a skewed distribution, in lines: compressible like prose.
inline std::vector<uint8_t> text_like(size_t n, unsigned seed) {
    static const char* words[] = {"the", "archive", "of", "files", "and", "a", "packed",
                                  "member", "date", "to", "is", "window", "LZH", "block",
                                  "table", "code", "length", "old", "new", "disk"};
    std::mt19937 r(seed);
    std::vector<uint8_t> out;
    size_t col = 0;
    while (out.size() < n) {
        unsigned k = r() % 400;
        const char* w = words[k < 200 ? k % 4 : k < 300 ? 4 + k % 6 : 10 + k % 10];
        for (const char* p = w; *p && out.size() < n; p++) out.push_back(uint8_t(*p));
        col += 6;
        if (out.size() < n) out.push_back(col > 60 ? '\n' : ' ');
        if (col > 60) col = 0;
    }
    return out;
}

}  // namespace lzhtest
