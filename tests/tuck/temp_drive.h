// A throw-away host folder mapped as drive C (and D below it), the process's
// working directory while it lives.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/drives.h"

// Builds a temporary folder, maps it as DOS drives through DOS_DRIVES and moves the process into
// it; the destructor clears the mapping and moves back. The environment, the drive table and the
// working directory belong to the whole process, so two instances must not overlap in time. The
// helpers take paths relative to the folder and go through Host, where an empty path means the
// folder itself.
class TempDrive {
public:
    TempDrive() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tucktestXXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        root_ = std::filesystem::canonical(root_).string();
        Dir("D");
        setenv("DOS_DRIVES", ("C=" + root_ + ";D=" + root_ + "/D").c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        dos::ReloadDrives();
        // Taken before Cd, so that the destructor can go back and does not stand inside the folder
        // it removes.
        saved_ = std::filesystem::current_path().string();
        Cd("");
    }
    ~TempDrive() {
        std::filesystem::current_path(saved_);
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
        unsetenv("DOS_DRIVES");
        dos::ReloadDrives();
    }
    const std::string& root() const { return root_; }
    std::string Host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    void Dir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
    void File(const std::string& rel, const std::string& content = "x") const {
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    void Sized(const std::string& rel, uintmax_t size) const {
        File(rel, "");
        // Grows the empty file to size with zero bytes, so nothing of that length is held in
        // memory.
        std::filesystem::resize_file(Host(rel), size);
    }
    void ReadOnly(const std::string& rel) const { chmod(Host(rel).c_str(), 0444); }
    void Cd(const std::string& rel) const { std::filesystem::current_path(Host(rel)); }

private:
    std::string root_, saved_;
};
