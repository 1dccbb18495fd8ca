// Temporary folders, files and commands for the tests that run programs.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/stream/stream.h"

namespace arctest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/arctest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) Shell("chmod -R u+w '" + path_ + "' && rm -rf '" + path_ + "'");
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    static int Shell(const std::string& command) {
        int rc = std::system(command.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

private:
    std::string path_;
};

inline bool HaveProgram(const std::string& name) {
    return TempDir::Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs a command, capturing standard output (and error with 2>&1 in it).
inline int Capture(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An archive read where it lies, as the extractors read it.
class HostFileInput : public codec::Input {
public:
    explicit HostFileInput(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
        if (f_ && std::fseek(f_, 0, SEEK_END) == 0) size_ = uint64_t(std::ftell(f_));
    }
    ~HostFileInput() override {
        if (f_) std::fclose(f_);
    }
    bool ok() const { return f_ != nullptr; }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (!f_ || off > size_ || n > size_ - off) return false;
        return std::fseek(f_, long(off), SEEK_SET) == 0 && std::fread(p, 1, n, f_) == n;
    }

private:
    std::FILE* f_;
    uint64_t size_ = 0;
};

// Compares what is written with the bytes expected, as they come.
class CompareOutput : public codec::Output {
public:
    explicit CompareOutput(const std::vector<uint8_t>& want) : want_(want) {}
    bool Write(const void* p, size_t n) override {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i, ++at_)
            if (at_ >= want_.size() || want_[at_] != b[i]) same_ = false;
        return true;
    }
    bool Same() const { return same_ && at_ == want_.size(); }

private:
    const std::vector<uint8_t>& want_;
    size_t at_ = 0;
    bool same_ = true;
};

}  // namespace arctest
