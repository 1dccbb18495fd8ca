// Shared by the encoder tests: generated data, temp folders, shell commands.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zipenctest {

using support::Bytes;
using support::RandomBytes;

// Text-like data: words from a small vocabulary, so it compresses well but
// not trivially, with matches at every distance up to the window.
inline Bytes Words(size_t n, uint32_t seed) {
    static const char* kWords[] = {"the ", "archive ", "of ", "old ", "files ", "is ", "packed ", "again ",
                                   "with ", "deflate\n", "DOS ", "1991 ", "BBS ", "sysop ", "- ", "zip "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % 16];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 50 == 0) b.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    b.resize(n);
    return b;
}

using support::Get16;
using support::Get32;
using support::Quote;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

// Runs a shell command quietly; its exit code, and its output and errors in *out.
inline int Shell(const std::string& cmd, std::string* out = nullptr) {
    std::string text;
    int rc = support::Capture(cmd + " 2>&1", text);
    if (out) *out = text;
    return rc;
}

}  // namespace zipenctest
