// Start-up: the banner, "MOLT.DAT", the command line and the path split.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "molt/text.h"

namespace molt {

constexpr std::string_view kConfigName = "MOLT.DAT";

// The five settings of lines 8 to 12 of "MOLT.DAT".
struct Settings {
    Text<80> lines[5];
};

// Reads "MOLT.DAT" as DOS reads a text file, one byte at a time: CR ends a line
// and swallows one LF right after it; a lone LF is part of the line; Ctrl-Z or
// the end of the data ends the file; lines past the end are empty. Of lines 8 to
// 12 the first 80 characters are kept.
class ConfigReader {
public:
    // False once nothing more can change the settings.
    bool Feed(char c);
    const Settings& settings() const { return settings_; }

private:
    Settings settings_;
    int line_ = 1;
    bool afterCr_ = false;
    bool ended_ = false;
};

// What ends a path's directory part. DOS takes "/" for "\" in a path, and so
// does the search: a directory split at "\" alone would name the found file
// in the current directory ("C:/DL/X.ZIP" found as "C:X.ZIP").
inline constexpr const char* kDirSeparators = "\\/:";

// Splits a path into directory (up to and including the last "\", "/" or ":",
// each "/" written as "\"), name (to the first "." after it) and extension (the
// rest), each cut to its capacity.
void SplitPath(std::string_view path, Text<67>& dir, Text<8>& name, Text<4>& ext);

// The words of the command line: argv[1..] (in code page 437 where they have a
// form there) split at every character of code 32 or below.
std::vector<std::string> CommandWords(int argc, char** argv);

void WriteBanner();
void ReadConfig();
void ReadOptions(const std::vector<std::string>& words);

}  // namespace molt
