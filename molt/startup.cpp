#include "molt/startup.h"

#include <algorithm>

#include "dos/files.h"
#include "dos/names.h"
#include "dos/process.h"
#include "molt/log.h"
#include "molt/state.h"
#include "molt/workdir.h"
#include "dos/console.h"

namespace molt {
namespace {

constexpr int kFirstSetting = 8;
constexpr int kLastSetting = 12;

constexpr std::string_view kUsage[] = {
    "Usage: MOLT [D] [T] [S] [L] [C] [path]",
    "",
    "Examples: MOLT L c:\\dl\\*.*",
    "          MOLT c:\\utils\\blah.arc",
    "          MOLT D T S c:\\files\\file.zip",
    "          MOLT S c:\\*.pak",
    "          MOLT C c:\\bbs\\*.zip",
    "",
    "Where:",
    "",
    "[D]    means do NOT delete the original file(s)",
    "[T]    means to set the .LZH file to the date of the ARC/PAK/ZIP file(s)",
    "[S]    means create self-extracting LHARC file(s)",
    "[L]    means do NOT create log of files converted",
    "[C]    means continue with the next file after one that failed",
    "[path] is the path and filename to be converted (can be wildcards)",
};

}  // namespace

bool ConfigReader::Feed(char c) {
    if (ended_) return false;
    if (afterCr_) {
        afterCr_ = false;
        if (c == '\n') return true;
    }
    if (c == 26) {
        ended_ = true;
        return false;
    }
    if (c == '\r') {
        afterCr_ = true;
        if (++line_ > kLastSetting) ended_ = true;
        return !ended_;
    }
    if (line_ >= kFirstSetting) {
        settings_.lines[line_ - kFirstSetting].Append(c);
    }
    return true;
}

void SplitPath(std::string_view path, Text<67>& dir, Text<8>& name, Text<4>& ext) {
    size_t cut = path.find_last_of(kDirSeparators);
    size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
    // The archivers get the directory as DOS writes it, where "/" starts a switch.
    std::string dirPart(path.substr(0, nameStart));
    std::replace(dirPart.begin(), dirPart.end(), '/', '\\');
    dir = dirPart;
    size_t dot = path.find('.', nameStart);
    if (dot == std::string_view::npos) dot = path.size();
    name = path.substr(nameStart, dot - nameStart);
    ext = path.substr(dot);
}

std::vector<std::string> CommandWords(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i], dosForm;
        if (dos::Utf8ToCp437(word, dosForm)) word = dosForm;
        tail += ' ';
        tail += word;
    }
    std::vector<std::string> words;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
        size_t start = i;
        while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
        if (i > start) words.push_back(tail.substr(start, i - start));
    }
    return words;
}

void WriteBanner() {
    Screen("Moltmaster v1.5 [12/89] - Converts ARC/PAK/ZIP files to LHARC format");
    Screen("Unpacks each archive with the programs named in MOLT.DAT and");
    Screen("freezes its files with LHARC. Free to use and to pass on.");
    Screen("");
}

void ReadConfig() {
    dos::File file;
    if (file.Open(kConfigName, dos::File::kRead) != 0) {
        SetTextColor(dos::console::kLightRed);
        Screen(Cat({kBell, "Can't find configuration file \"", kConfigName, "\""}));
        SetTextColor(dos::console::kWhite);
        FinishRun(true);
    }
    ConfigReader reader;
    char block[128];
    bool more = true;
    while (more) {
        size_t got = 0;
        if (int e = file.Read(block, sizeof block, got)) Fatal(e, "ReadConfig");
        if (got == 0) break;
        for (size_t i = 0; i < got && more; ++i) more = reader.Feed(block[i]);
    }
    if (int e = file.Close()) Fatal(e, "ReadConfig");
    const Settings& s = reader.settings();
    run.ArcUnpacker = s.lines[0];
    run.ZipUnpacker = s.lines[1];
    run.PakUnpacker = s.lines[2];
    run.LharcProgram = s.lines[3];
    run.WorkDir = s.lines[4];
}

void ReadOptions(const std::vector<std::string>& words) {
    if (words.empty()) {
        for (auto line : kUsage) Screen(line);
        dos::Exit(0);
    }
    for (size_t n = 0; n < 6; ++n) {
        std::string whole = UpperCopy(n < words.size() ? words[n] : std::string());
        Text<80> word = whole;
        if (word == "D") run.DeleteSource = false;
        else if (word == "T") run.KeepDate = true;
        else if (word == "S") run.SelfExtract = true;
        else if (word == "L") run.LogFlag = false;
        else if (word == "C") run.ContinueAfterFailure = true;
        else if (!word.empty()) {
            run.SearchPath = word;
            run.SearchPathLength = whole.size();
        }
    }
    SplitPath(run.SearchPath, run.ArchiveDir, run.ArchiveName, run.ArchiveExt);
}

}  // namespace molt
