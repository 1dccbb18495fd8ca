// Runs the built molt in a fresh temporary drive C, with stand-ins for the
// archivers that it starts: small bash scripts that print their arguments, do
// the work, and exit with the code that the test asks for (STANDIN_<NAME>_EXIT,
// else the code of the program that did the work), or end by a signal
// (STANDIN_<NAME>_SIGNAL), or press Ctrl-C on molt (STANDIN_<NAME>_BREAK), or
// lose the first file of the work directory after unpacking
// (STANDIN_<NAME>_LOSE), or spoil its first byte (STANDIN_<NAME>_SPOIL). The
// unpackers are Debian's unzip and arc, or with STANDIN_OURS our own pkunzip,
// pkunpak and pak. LHARC is our own lharc; with STANDIN_LHARC_JLHA jlha makes
// the archive (slower), with STANDIN_LHARC_NOOP nothing does. Our programs'
// own output is not shown.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace moltest {

// Lines joined with LF (the screen) or CR LF (the log).
inline std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string s;
    for (auto& l : lines) s += l + end;
    return s;
}
inline std::string LogLines(const std::vector<std::string>& lines) { return Lines(lines, "\r\n"); }

struct Result {
    int exitCode = -1;
    std::string screen;
};

class Drive {
public:
    Drive() : root_(dir_.path()) {
        Dir("BIN");
        Dir("DL");
        WriteStandIns();
    }
    const std::string& root() const { return root_; }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void Dir(const std::string& rel) const { mkdir(Host(rel).c_str(), 0755); }
    void Write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
        std::ofstream(Host(rel), std::ios::binary) << content;
        chmod(Host(rel).c_str(), mode);
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool There(const std::string& rel) const {
        struct stat st;
        return lstat(Host(rel).c_str(), &st) == 0;
    }
    long long Size(const std::string& rel) const {
        struct stat st;
        return stat(Host(rel).c_str(), &st) == 0 ? (long long)st.st_size : -1;
    }
    time_t MTime(const std::string& rel) const {
        struct stat st;
        return stat(Host(rel).c_str(), &st) == 0 ? st.st_mtime : 0;
    }
    // Sets a file's modification time (UTC, "YYYY-MM-DD HH:MM:SS").
    void Touch(const std::string& rel, const std::string& when) const {
        Shell("touch -d '" + when + " UTC' '" + Host(rel) + "'");
    }
    // Runs a command in the drive's root; true when it exits 0.
    bool Shell(const std::string& cmd) const {
        return std::system(("cd '" + root_ + "' && " + cmd).c_str()) == 0;
    }

    // Two small text files packed as C:\DL\<name> by zip or arc, dated.
    void MakeZip(const std::string& name) const { Pack("zip -qX", name); }
    void MakeArc(const std::string& name) const { Pack("arc a", name); }
    void Pack(const std::string& tool, const std::string& name) const {
        Shell("rm -rf SRC && mkdir SRC && cd SRC && printf 'hello, hello, hello\\n' > A.TXT && "
              "printf 'world world world world\\n' > B.TXT && "
              "touch -d '1990-03-01 10:00:00 UTC' A.TXT B.TXT && " +
              tool + " ../DL/" + name + " A.TXT B.TXT >/dev/null 2>&1 && cd .. && rm -rf SRC");
        Touch("DL/" + name, "1990-03-02 11:22:34");
    }

    // C:\DL\<name> made by our lharc from small text files of the given names.
    void MakeLzh(const std::string& name, const std::string& files) const {
        Shell("rm -rf SRC && mkdir SRC && for f in " + files + "; do echo \"$f\" > SRC/$f; done && "
              "DOS_DRIVES='C=" + root_ + "' '" + OursDir() + "/lharc' a 'C:\\DL\\" + name +
              "' 'C:\\SRC\\*.*' >/dev/null && rm -rf SRC");
    }
    // The member names of an archive as lhasa lists them, upper-cased, sorted,
    // separated by blanks.
    std::string Members(const std::string& rel) const {
        std::string out = Host("members.out");
        Shell("lhasa l '" + Host(rel) + "' | awk 'NR>2 && /^-/{exit} NR>2{print toupper($NF)}' | sort | "
              "tr '\\n' ' ' | sed 's/ $//' > '" + out + "'");
        std::string names = Read("members.out");
        Shell("rm -f '" + out + "'");
        return names;
    }

    // MOLT.DAT in the root naming the stand-ins; settings replaced by index 0-4.
    void Config(std::map<int, std::string> replace = {}, const char* end = "\r\n") const {
        std::vector<std::string> s = {"C:\\BIN\\PKUNPAK.EXE", "C:\\BIN\\PKUNZIP.EXE",
                                      "C:\\BIN\\PAK.EXE", "C:\\BIN\\LHARC.EXE", "C:\\LZWORK"};
        for (auto& [i, v] : replace) s[size_t(i)] = v;
        std::string text = "MOLT.DAT for the tests\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
        for (auto& v : s) text += v + end;
        Write("MOLT.DAT", text);
    }

    // Runs molt with the words in dir (relative to the root), the clock fixed.
    // With terminal, standard output is a pseudo-terminal, so colours show.
    Result Run(const std::vector<std::string>& words, std::map<std::string, std::string> env = {},
               const std::string& dir = "", const std::string& drives = "",
               bool terminal = false) const {
        env.emplace("DOS_DRIVES", drives.empty() ? "C=" + root_ : drives);
        env.emplace("TZ", "UTC");
        env.emplace("MOLT_CLOCK", "1989-12-05 21:41:00");
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string key = kv.substr(0, kv.find('='));
            if (!env.count(key) && key.rfind("STANDIN_", 0) != 0) envStrings.push_back(kv);
        }
        for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : envStrings) envp.push_back(const_cast<char*>(s.c_str()));
        envp.push_back(nullptr);
        std::string program = MOLT_BIN;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        std::string cwd = dir.empty() ? root_ : Host(dir);

        int fds[2];
        Result r;
        if (terminal ? openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0 : pipe(fds) != 0)
            return r;
        pid_t pid = fork();
        if (pid == 0) {
            if (terminal) setsid();
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (asNobody_ && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(125);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        char buf[4096];
        ssize_t k;
        while ((k = read(fds[0], buf, sizeof buf)) > 0) r.screen.append(buf, size_t(k));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return r;
    }

    // Later runs are made as the user nobody, who then owns the drive, so that
    // a folder's mode binds as it would for any user; root writes anywhere.
    // False when that cannot be done (nobody cannot reach the programs).
    bool RunAsNobody() {
        if (geteuid() != 0) return true;
        std::string probe = "runuser -u nobody -- test -x '" + std::string(MOLT_BIN) + "' -a -x '" +
                            OursDir() + "/lharc'";
        if (std::system(probe.c_str()) != 0) return false;
        if (!Shell("chown -R " + std::to_string(kNobody) + ":" + std::to_string(kNobody) + " .")) return false;
        asNobody_ = true;
        return true;
    }

private:
    static constexpr uid_t kNobody = 65534;
    bool asNobody_ = false;
    void StandIn(const std::string& name, const std::string& action) const {
        std::string up;
        for (char c : name) up += char(toupper(c));
        std::string script =
            "#!/bin/bash\n"
            "root=\"${DOS_DRIVES#C=}\"; root=\"${root%%;*}\"\n"
            "host() { local p=\"${1#[Cc]:}\"; p=\"${p//\\\\//}\"; "
            "if [ \"${p:0:1}\" = / ]; then echo \"$root$p\"; else echo \"$PWD/$p\"; fi; }\n"
            "printf '[" + name + "] %s\\n' \"$*\"\n"
            "[ -n \"$STANDIN_" + up + "_BREAK\" ] && { kill -INT $PPID; sleep 0.2; }\n"
            "ours() { '" + OursDir() + "/" + name + "' \"$@\" >/dev/null 2>&1; }\n"
            // Shell words run just before and just after the program's work.
            "[ -n \"$STANDIN_" + up + "_BEFORE\" ] && eval \"$STANDIN_" + up + "_BEFORE\"\n"
            "rc=0\n" + action + "\n"
            "[ -n \"$STANDIN_" + up + "_AFTER\" ] && eval \"$STANDIN_" + up + "_AFTER\"\n"
            "if [ -n \"$STANDIN_" + up + "_LOSE\" ]; then w=\"$(host \"${@: -1}\")\"; "
            "f=\"$(ls \"$w\" | head -n 1)\"; rm -f \"$w/$f\"; fi\n"
            "if [ -n \"$STANDIN_" + up + "_SPOIL\" ]; then w=\"$(host \"${@: -1}\")\"; "
            "f=\"$(ls \"$w\" | head -n 1)\"; printf X | dd of=\"$w/$f\" bs=1 count=1 conv=notrunc "
            "2>/dev/null; fi\n"
            "[ -n \"$STANDIN_" + up + "_SIGNAL\" ] && kill -KILL $$\n"
            "exit \"${STANDIN_" + up + "_EXIT:-$rc}\"\n";
        Write("BIN/" + name, script, 0755);
    }
    // Our own archivers are built beside molt.
    static std::string OursDir() {
        std::string bin = MOLT_BIN;
        return bin.substr(0, bin.rfind('/'));
    }
    void WriteStandIns() const {
        StandIn("pkunzip", "if [ -n \"$STANDIN_OURS\" ]; then ours \"$@\"; rc=$?\n"
                           "else unzip -qq -o \"$(host \"$1\")\" -d \"$(host \"$2\")\" >/dev/null 2>&1; fi");
        StandIn("pkunpak", "if [ -n \"$STANDIN_OURS\" ]; then ours \"$@\"; rc=$?\n"
                           "else (cd \"$(host \"$2\")\" && arc xo \"$(host \"$1\")\") >/dev/null 2>&1; fi");
        StandIn("pak", "[ \"$1\" = x ] || exit 99\n"
                       "if [ -n \"$STANDIN_OURS\" ]; then ours \"$@\"; rc=$?\n"
                       "else (cd \"$(host \"$3\")\" && arc xo \"$(host \"$2\")\") >/dev/null 2>&1; fi\n"
                       "[ -n \"$STANDIN_PAK_HIDDEN\" ] && touch \"$(host \"$3\")/.hidden\"");
        StandIn("lharc",
                "if [ \"$1\" = a ] && [ -n \"$STANDIN_LHARC_NOOP\" ]; then :\n"
                "elif [ \"$1\" = a ] && [ -n \"$STANDIN_LHARC_FRESH\" ]; then\n"
                // A foreign LHARC: it knows nothing of what molt saw of the archive.
                "   rm -f \"$(host \"$2\").LZH\"; unset DOS_REPLACE_ONLY; ours \"$@\"; rc=$?\n"
                "elif [ \"$1\" = a ] && [ -n \"$STANDIN_LHARC_JLHA\" ]; then\n"
                "   w=\"$(host \"$3\")\"; w=\"${w%/*}\"; out=\"$(host \"$2\").LZH\"\n"
                "   (cd \"$w\" && jlha aq \"$out\" *) >/dev/null 2>&1\n"
                "else ours \"$@\"; rc=$?; fi");
    }

    support::TempDir dir_;
    std::string root_;
};

}  // namespace moltest
