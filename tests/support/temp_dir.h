// A fresh folder under the system's temporary folder, removed with everything
// in it (read-only files and closed folders too) when it goes.
#pragma once
#include <string>

namespace support {

class TempDir {
public:
    // Throws std::runtime_error when no folder can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Canonical, so that it compares with what the programs report.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

}  // namespace support
