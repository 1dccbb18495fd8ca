#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace support {

namespace {

// A test may leave a file read-only or a folder closed to its owner.
void OpenUp(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || fs::is_symlink(st)) return;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    if (!fs::is_directory(st)) return;
    for (const auto& e : fs::directory_iterator(p, ec)) OpenUp(e.path());
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tuckmoltXXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
    OpenUp(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace support
