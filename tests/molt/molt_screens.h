// What molt writes that many end-to-end tests share: the banner, the log
// header, the closing lines, the lines that begin a conversion.
#pragma once
#include <string>
#include <vector>

namespace moltest::screens {

inline const std::string kTildes(64, '~');
inline const std::vector<std::string> kBanner = {
    "Moltmaster v1.5 [12/89] - Converts ARC/PAK/ZIP files to LHARC format",
    "Unpacks each archive with the programs named in MOLT.DAT and",
    "freezes its files with LHARC. Free to use and to pass on.",
    "",
};
inline const std::vector<std::string> kLogHeader = {
    "",
    "Moltmaster v1.5 - converts ARC/PAK/ZIP to LHARC - conversion log",
    kTildes,
    "Log created on 05 Dec 1989 at 09:41 pm",
};
inline const std::vector<std::string> kFailEnd = {
    "", "09:41 pm - Error of some sort; no more work to be done!", "", "Thanks for using Moltmaster!"};
inline const std::string kFailLog = "09:41 pm - Error of some sort; no more work to be done!";

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string N(long long v) { return std::to_string(v); }

// The lines from the search to the "Unarcing" line, for one archive.
inline std::vector<std::string> Begun(const std::string& search, const std::string& path,
                                      long long size) {
    return {kTildes,
            "09:41 pm on 05 Dec 1989 - Searching for: " + search,
            "",
            "---",
            "",
            "Time Begun         : 09:41 pm",
            "File Name          : " + path,
            "File Size          : " + N(size) + " bytes",
            ""};
}

// The closing lines of a run that converted count archives.
inline std::vector<std::string> Done(int count) {
    return {"", "", "09:41 pm - " + N(count) + " file(s) converted.", "", "Thanks for using Moltmaster!"};
}

}  // namespace moltest::screens
