// A temporary folder mapped as drive C, with drive D the folder D inside it;
// the process's working directory and time zone (UTC) while it lives.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/drives.h"
#include "support/temp_dir.h"

namespace support {

class TempDrive {
public:
    // The old working directory is saved before Cd leaves it, and ReloadDrives runs after
    // DOS_DRIVES is set, so that it reads the new mapping.
    TempDrive() : root_(dir_.path()), saved_(std::filesystem::current_path().string()) {
        Dir("D");
        setenv("DOS_DRIVES", ("C=" + root_ + ";D=" + root_ + "/D").c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        dos::ReloadDrives();
        Cd("");
    }
    // The working directory moves back here because dir_ removes the folder after this body has
    // run. The error_code form keeps a failed move from throwing out of a destructor.
    ~TempDrive() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
        unsetenv("DOS_DRIVES");
        dos::ReloadDrives();
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::string& root() const { return root_; }
    std::string Host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    void Dir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
    void File(const std::string& rel, const std::string& content = "x") const {
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    // Growing an empty file fills it with zero bytes, so a file of 16 MB needs no string of that
    // length.
    void Sized(const std::string& rel, uintmax_t size) const {
        File(rel, "");
        std::filesystem::resize_file(Host(rel), size);
    }
    void ReadOnly(const std::string& rel) const { chmod(Host(rel).c_str(), 0444); }
    void Cd(const std::string& rel) const { std::filesystem::current_path(Host(rel)); }

private:
    // Declared first, so it is made before root_ copies its path, and is destroyed last.
    TempDir dir_;
    std::string root_, saved_;
};

}  // namespace support
