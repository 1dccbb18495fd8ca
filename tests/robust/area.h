// A throw-away drive C for the tests of how the programs end: the built
// programs run in it as a user (or a supervisor) would start them, and a test
// can signal one while it runs or start it under a memory limit.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

#ifndef ROBUST_BIN_DIR
#error "ROBUST_BIN_DIR names the folder of the built programs"
#endif

namespace robust {

namespace fs = std::filesystem;

using support::ReadText;

// How a program ended: its exit code, or the signal that ended it.
struct Ending {
    bool signaled = false;
    int code = -1;  // exit code, or the signal
    bool operator==(const Ending& o) const { return signaled == o.signaled && code == o.code; }
};

inline std::ostream& operator<<(std::ostream& os, const Ending& e) {
    return os << (e.signaled ? "signal " : "exit ") << e.code;
}

class Area {
public:
    Area() : top_(dir_.path()) {
        fs::create_directories(top_ + "/c");
        fs::create_directories(top_ + "/tools");
    }
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;

    static std::string Bin(const std::string& program) { return std::string(ROBUST_BIN_DIR) + "/" + program; }
    // A path on drive C, and a folder outside it for stand-ins and marks.
    std::string Host(const std::string& rel) const { return top_ + "/c/" + rel; }
    std::string Tools(const std::string& rel) const { return top_ + "/tools/" + rel; }

    void Dir(const std::string& rel) const { fs::create_directories(Host(rel)); }
    void File(const std::string& rel, const std::string& text) const {
        std::ofstream(Host(rel), std::ios::binary) << text;
    }
    std::string Content(const std::string& rel) const { return ReadText(Host(rel)); }
    bool Exists(const std::string& rel) const { return fs::exists(Host(rel)); }
    // Every name in a folder of drive C, hidden ones too, sorted.
    std::vector<std::string> List(const std::string& rel) const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(Host(rel))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A ZIP archive of the given members, made by Info-ZIP in a scratch folder.
    void Zip(const std::string& rel, const std::map<std::string, std::string>& members) const {
        std::string dir = Tools("zipping");
        fs::create_directories(dir);
        std::string names;
        for (auto& [name, text] : members) {
            std::ofstream(dir + "/" + name, std::ios::binary) << text;
            names += " '" + name + "'";
        }
        std::string cmd = "cd '" + dir + "' && zip -q -X -9 out.zip" + names;
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");
        fs::copy_file(dir + "/out.zip", Host(rel), fs::copy_options::overwrite_existing);
        fs::remove_all(dir);
    }
    // An executable script in the tools folder; its host path.
    std::string Script(const std::string& name, const std::string& body) const {
        std::string path = Tools(name);
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

    // Starts program (a host path) in the folder rel of drive C, its output
    // into the tools folder, with DOS_DRIVES and PATH set for the area (the
    // tools folder first, then the built programs). With a memory limit, the
    // program gets that much address space.
    pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& rel,
                const std::map<std::string, std::string>& env = {}, rlim_t addressSpace = 0) const {
        std::vector<std::string> envs = {"DOS_DRIVES=C=" + top_ + "/c", "TZ=UTC",
                                         "PATH=" + top_ + "/tools:" + ROBUST_BIN_DIR + ":/usr/bin:/bin"};
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string cwd = Host(rel), screen = Tools("screen");
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (addressSpace) {
                struct rlimit lim = {addressSpace, addressSpace};
                setrlimit(RLIMIT_AS, &lim);
            }
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }
    static Ending Wait(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Ending e;
        e.signaled = WIFSIGNALED(status);
        e.code = e.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
        return e;
    }
    Ending Run(const std::string& program, const std::vector<std::string>& args, const std::string& rel,
               const std::map<std::string, std::string>& env = {}, rlim_t addressSpace = 0) const {
        return Wait(Start(program, args, rel, env, addressSpace));
    }
    std::string Screen() const { return ReadText(Tools("screen")); }

    // Waits (a few seconds at most) for a file of the tools folder to appear.
    bool AwaitTool(const std::string& name) const {
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(Tools(name))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    support::TempDir dir_;
    std::string top_;
};

}  // namespace robust
