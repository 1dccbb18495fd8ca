// Runs DOS commands in DOSBox without a screen: a host folder is drive C, the
// commands go into a batch file that ends DOSBox, and what the programs
// leave is read back from the folder.
#pragma once

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/shell.h"

namespace sfxtest {

inline bool have_dosbox() { return support::HaveProgram("dosbox"); }

// The batch lines that run `program` (a DOS path) in `dir` on a cleared
// screen with its input from `input` (the console when empty), its output
// into C:\<tag>.OUT, its errorlevel as a digit in C:\<tag>.EL and what
// the console showed in C:\<tag>.SCR. DOSBox creates a redirection's file
// even when the IF before it is false, so every label writes the same file
// and only the text tells.
inline std::vector<std::string> RunAndKeepLevel(const std::string& tag, const std::string& dir,
                                                const std::string& program,
                                                const std::string& input = "NUL") {
    return {"CD " + dir,
            "CLS",
            program + (input.empty() ? "" : " <" + input) + " >C:\\" + tag + ".OUT",
            "IF ERRORLEVEL 2 GOTO " + tag + "B",
            "IF ERRORLEVEL 1 GOTO " + tag + "A",
            "ECHO 0>C:\\" + tag + ".EL",
            "GOTO " + tag + "Z",
            ":" + tag + "B",
            "ECHO 2>C:\\" + tag + ".EL",
            "GOTO " + tag + "Z",
            ":" + tag + "A",
            "ECHO 1>C:\\" + tag + ".EL",
            ":" + tag + "Z",
            "C:\\SCRDUMP C:\\" + tag + ".SCR",
            "CD \\"};
}

// Writes RUN.BAT into `root` and runs it with `root` as C:. False when DOSBox
// did not finish in time.
inline bool RunInDosBox(const std::string& root, std::vector<std::string> lines) {
    std::string bat = "@ECHO OFF\r\n";
    lines.push_back("EXIT");
    for (const std::string& l : lines) bat += l + "\r\n";
    support::WriteText(root + "/RUN.BAT", bat);
    support::WriteFile(root + "/SCRDUMP.COM", support::ReadFile(SCRDUMP_COM));
    support::WriteText(root + "/.dosbox.conf",
                       std::string("[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                                   "[speaker]\npcspeaker=false\n[dos]\nxms=false\nems=false\n"));
    std::string cmd = "cd '" + root + "' && HOME='" + root + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                      "timeout 120 dosbox -conf .dosbox.conf -c 'mount c \"" + root +
                      "\"' -c 'c:' -c 'RUN.BAT' >.dosbox.log 2>&1";
    return support::Run(cmd) == 0;
}

// The errorlevel a RunAndKeepLevel left, -1 when it left none.
inline int Level(const std::string& root, const std::string& tag) {
    std::vector<uint8_t> b = support::ReadFile(root + "/" + tag + ".EL");
    return b.empty() || b[0] < '0' || b[0] > '9' ? -1 : b[0] - '0';
}

// A DOS program that puts keys into the BIOS keyboard buffer, as if typed:
// for each, INT 16h, AH=05h, CH scan code, CL character (0 for an extended
// key).
inline std::vector<uint8_t> TypeKeys(const std::vector<std::pair<uint8_t, char>>& keys) {
    std::vector<uint8_t> program;
    for (auto [scan, c] : keys) program.insert(program.end(), {0xB4, 0x05, 0xB9, uint8_t(c), scan, 0xCD, 0x16});
    program.push_back(0xC3);
    return program;
}
inline std::vector<uint8_t> TypeKey(uint8_t scan, char c) { return TypeKeys({{scan, c}}); }

// What the console showed a RunAndKeepLevel: each row of the text screen
// without its trailing blanks and with "\n", up to the last row with text.
inline std::string Console(const std::string& root, const std::string& tag) {
    std::vector<uint8_t> b = support::ReadFile(root + "/" + tag + ".SCR");
    std::string all, row;
    for (size_t i = 0; i < b.size(); i++) {
        row += char(b[i]);
        if (i % 80 != 79) continue;
        row.erase(row.find_last_not_of(' ') + 1);
        all += row + "\n";
        row.clear();
    }
    all.erase(all.find_last_not_of('\n') + 1);
    return all.empty() ? all : all + "\n";
}

inline std::string Text(const std::string& path) {
    std::vector<uint8_t> b = support::ReadFile(path);
    return std::string(b.begin(), b.end());
}

}  // namespace sfxtest
