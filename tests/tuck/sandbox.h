// End-to-end sandbox: a fresh drive C in a temporary folder, test stand-ins for
// the outside archivers in a folder first on PATH, and a way to run the built
// programs there as a user would.
//
// The stand-ins act out the archivers' command lines on top of Debian's zip,
// unzip and arc, quietly, and can be told to misbehave through the environment:
//   PKUNZIP_SKIP  names of archives (as given on the command line) not extracted
//   PKUNZIP_FAKE  archives that are not read: one small member FAKE.TXT is written
//   PKZIP_SKIP    new archive names that are not written (the packer "fails")
//   PKZIP_STORE   new archive names that are written without compression
//   BREAK_ON      an archive whose unpacking sends Ctrl-C to tuck
// Every new archive's name and size is appended to the file sizes.log.
#pragma once
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

#ifndef TUCK_BIN_DIR
#error "TUCK_BIN_DIR names the folder of the built programs"
#endif

namespace fs = std::filesystem;

using support::Quote;
using support::ReadText;
using support::WriteText;

struct RunOutput {
    std::string screen;
    int exitCode = -1;
};

class Sandbox {
public:
    Sandbox() : root_(drive_.path()), tools_(toolFolder_.path()) {
        fs::create_directories(root_ + "/BBS");
        fs::create_directories(root_ + "/WORK");
        WriteStandIns();
    }

    const std::string& root() const { return root_; }
    const std::string& tools() const { return tools_; }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    static std::string Bin() { return TUCK_BIN_DIR; }

    void Dir(const std::string& rel) const { fs::create_directories(Host(rel)); }
    void File(const std::string& rel, const std::string& text) const { WriteText(Host(rel), text); }
    void ReadOnly(const std::string& rel) const { chmod(Host(rel).c_str(), 0444); }
    bool Exists(const std::string& rel) const { return fs::exists(Host(rel)); }
    int64_t Size(const std::string& rel) const { return int64_t(fs::file_size(Host(rel))); }
    std::string Content(const std::string& rel) const { return ReadText(Host(rel)); }
    void SetTime(const std::string& rel, const char* stamp) const {  // "199403151230.44"
        Shell("TZ=UTC touch -t " + std::string(stamp) + " " + Quote(Host(rel)));
    }
    time_t Mtime(const std::string& rel) const {
        struct stat st;
        stat(Host(rel).c_str(), &st);
        return st.st_mtime;
    }
    std::vector<std::string> List(const std::string& rel) const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(Host(rel))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A ZIP archive of text members; stored, or deflated as the stand-in does.
    void Zip(const std::string& rel, const std::map<std::string, std::string>& members, bool stored) const {
        support::TempDir work;
        const std::string& dir = work.path();
        std::string names;
        for (auto& [name, text] : members) {
            WriteText(dir + "/" + name, text);
            Shell("TZ=UTC touch -t 200102030405.06 " + Quote(dir + "/" + name));
            names += " " + Quote(name);
        }
        Shell("cd " + Quote(dir) + " && zip -q -X " + (stored ? "-0" : "-9") + " out.zip" + names);
        fs::copy_file(dir + "/out.zip", Host(rel), fs::copy_options::overwrite_existing);
    }
    // An ARC archive of stored text members.
    void Arc(const std::string& rel, const std::map<std::string, std::string>& members) const {
        support::TempDir work;
        const std::string& dir = work.path();
        std::string names;
        for (auto& [name, text] : members) {
            WriteText(dir + "/" + name, text);
            names += " " + Quote(name);
        }
        Shell("cd " + Quote(dir) + " && arc as OUT.ARC" + names + " >/dev/null");
        fs::copy_file(dir + "/OUT.ARC", Host(rel), fs::copy_options::overwrite_existing);
        chmod(Host(rel).c_str(), 0644);
    }

    // Runs a program of bin/ in the folder rel of drive C, with a clean
    // environment: the stand-ins first on PATH, no COMSPEC unless given.
    RunOutput Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = "", const std::string& cwd = "WORK",
                  const std::map<std::string, std::string>& env = {}) const {
        // Files of their own: runs may overlap.
        static std::atomic<int> runs{0};
        const std::string n = std::to_string(runs++), in = tools_ + "/stdin." + n,
                          screen = tools_ + "/screen." + n;
        WriteText(in, input);
        std::map<std::string, std::string> e = {
            {"PATH", tools_ + "/bin:/usr/bin:/bin"},
            {"DOS_DRIVES", "C=" + root_},
            {"TZ", "UTC"},
            {"STANDIN_ROOT", root_},
            {"STANDIN_SIZES", tools_ + "/sizes.log"},
        };
        for (auto& [k, v] : env) e[k] = v;
        std::string cmd = "cd " + Quote(cwd.empty() ? root_ : Host(cwd)) + " && env -i";
        for (auto& [k, v] : e)
            if (!v.empty()) cmd += " " + Quote(k + "=" + v);
        cmd += " " + Quote(program[0] == '/' ? program : Bin() + "/" + program);
        for (auto& a : args) cmd += " " + Quote(a);
        cmd += " < " + Quote(in) + " > " + Quote(screen) + " 2>&1";
        int status = std::system(cmd.c_str());
        RunOutput out;
        out.screen = ReadText(screen);
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }

    // The sizes of the new archives that the stand-in packer wrote, by name.
    std::map<std::string, int64_t> PackedSizes() const {
        std::map<std::string, int64_t> sizes;
        std::istringstream in(ReadText(tools_ + "/sizes.log"));
        std::string name;
        int64_t size;
        while (in >> name >> size) sizes[name] = size;
        return sizes;
    }

    // The drive's cluster size, as the platform measures it.
    int64_t ClusterSize() const {
        struct statvfs vfs;
        statvfs(root_.c_str(), &vfs);
        return int64_t(vfs.f_frsize / 512) * 512;
    }

    void RemoveStandIn(const std::string& name) const { fs::remove(tools_ + "/bin/" + name); }
    // Our own archivers on PATH in place of the stand-ins, for Run's env; a
    // test may still put a stand-in of its own in front of them, which finds
    // ours in $OWN.
    std::map<std::string, std::string> OwnArchivers() const {
        for (const char* p : {"pkunzip", "arce", "pkzip"}) RemoveStandIn(p);
        return {{"PATH", tools_ + "/bin:" + Bin() + ":/usr/bin:/bin"}, {"OWN", Bin()}};
    }
    // A copy of the interpreter in a folder of its own, so that it finds no
    // archiver beside itself: its host path, for COMSPEC.
    std::string LoneInterpreter() const {
        fs::create_directories(tools_ + "/lone");
        fs::copy_file(Bin() + "/command", tools_ + "/lone/command", fs::copy_options::overwrite_existing);
        return tools_ + "/lone/command";
    }
    void StandIn(const std::string& name, const std::string& script) const {
        std::string path = tools_ + "/bin/" + name;
        WriteText(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
    }

    static void Shell(const std::string& cmd) {
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    }

private:
    void WriteStandIns() const {
        fs::create_directories(tools_ + "/bin");
        // DOS path of drive C to host path; the tests name archives in upper case.
        const std::string host =
            "host() { printf '%s' \"$STANDIN_ROOT\"; printf '%s' \"$1\" | sed 's/^[A-Za-z]://; "
            "s#\\\\#/#g'; }\n"
            "listed() { case \" $1 \" in *\" $2 \"*) return 0;; esac; return 1; }\n";
        StandIn("pkunzip", host +
                               "if listed \"$BREAK_ON\" \"$1\"; then kill -INT $(cut -d\" \" -f4 /proc/$PPID/stat); "
                               "sleep 1; fi\n"
                               "listed \"$PKUNZIP_SKIP\" \"$1\" && exit 0\n"
                               "if listed \"$PKUNZIP_FAKE\" \"$1\"; then echo fake > FAKE.TXT; exit 0; fi\n"
                               "exec unzip -qq -o -j \"$(host \"$1\")\" -d .\n");
        StandIn("arce", host +
                            "listed \"$PKUNZIP_SKIP\" \"$1\" && exit 0\n"
                            "exec arc xo \"$(host \"$1\")\" >/dev/null\n");
        StandIn("pkzip", host +
                             "[ \"$1\" = -aex ] && [ \"$3\" = '*.*' ] || exit 16\n"
                             "listed \"$PKZIP_SKIP\" \"$2\" && exit 0\n"
                             "level=-9; listed \"$PKZIP_STORE\" \"$2\" && level=-0\n"
                             "set -- \"$2\" *\n"
                             "if [ \"$2\" = '*' ]; then\n"  // nothing to pack: an empty archive
                             "  printf 'PK\\005\\006\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' > \"$1\"\n"
                             "else zip -q $level -X \"$@\" || exit 1; fi\n"
                             "echo \"$1 $(wc -c < \"$1\")\" >> \"$STANDIN_SIZES\"\n");
    }

    support::TempDir drive_, toolFolder_;
    std::string root_, tools_;
};
