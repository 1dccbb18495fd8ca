// A throw-away host folder tree for platform tests, mapped as drive C.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dos/drives.h"

class TempTree {
public:
    // The environment, time zone and current directory changed here belong to the whole process,
    // so two trees must not be alive at once.
    TempTree() {
        char tmpl[] = "/tmp/dostestXXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the template is a writable
        // array.
        root_ = mkdtemp(tmpl);
        std::string env = "C=" + root_ + ";D=" + root_ + "/d";
        mkdir((root_ + "/d").c_str(), 0755);
        setenv("DOS_DRIVES", env.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        // Comes after setenv, since the drive table is built from DOS_DRIVES.
        dos::ReloadDrives();
        getcwd(saved_, sizeof saved_);
        chdir(root_.c_str());
    }
    ~TempTree() {
        // Steps out of the tree before it is deleted.
        chdir(saved_);
        // Tests leave read-only entries behind, and rm cannot empty a folder without write
        // permission.
        std::string cmd = "chmod -R u+w '" + root_ + "' && rm -rf '" + root_ + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("cleanup");
        unsetenv("DOS_DRIVES");
        dos::ReloadDrives();
    }
    const std::string& root() const { return root_; }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void Dir(const std::string& rel) const { mkdir(Host(rel).c_str(), 0755); }
    void File(const std::string& rel, const std::string& content = "x") const {
        FILE* f = std::fopen(Host(rel).c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    void Cd(const std::string& rel) const { chdir(Host(rel).c_str()); }

private:
    std::string root_;
    char saved_[4096];
};
