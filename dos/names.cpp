/*
 * Carries names between the host's UTF-8 and code page 437, and judges them by DOS rules. Both
 * directions share one table of the upper 128 characters: its index plus 0x80 is the DOS byte, and
 * bytes below 0x80 stand for themselves. Matching first lays pattern and name out as 11
 * blank-padded characters and then compares them position by position. Case folding touches ASCII
 * letters only, so it can run on code page 437 text without disturbing accented characters.
 */
#include "dos/names.h"

#include <cstdint>
#include <cstring>

namespace dos {
namespace {

// Unicode code points of code page 437 bytes 0x80-0xFF.
const char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough here, as the largest code point in the table is 0x25A0. For example,
// 0x2592 becomes E2 96 92.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The 11-character blank-padded form of a name or pattern; '*' becomes '?'s.
void FcbForm(std::string_view s, char out[11]) {
    std::memset(out, ' ', 11);
    size_t dot = s.find('.');
    std::string_view base = s.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    auto fill = [](std::string_view part, char* dst, size_t cap) {
        for (size_t i = 0, j = 0; i < part.size() && j < cap; ++i, ++j) {
            if (part[i] == '*') {
                for (; j < cap; ++j) dst[j] = '?';
                return;
            }
            dst[j] = UpperChar(part[i]);
        }
    };
    fill(base, out, 8);
    fill(ext, out + 8, 3);
}

}  // namespace

std::string Cp437ToUtf8(std::string_view dos) {
    std::string out;
    out.reserve(dos.size());
    for (unsigned char c : dos) {
        if (c < 0x80) out += char(c);
        else AppendUtf8(out, kHigh[c - 0x80]);
    }
    return out;
}

// Decodes one character per round and looks it up in the table: C3 A9 gives 0xE9, found at index
// 2, so the DOS byte is 0x82. On false, dos may hold the part converted so far. Four-byte forms
// are refused at the lead byte, since no table entry needs them.
bool Utf8ToCp437(std::string_view s, std::string& dos) {
    dos.clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else return false;
        // Must come before the continuation bytes are read, or a text cut off inside a character
        // would be read past its end.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800)) return false;  // overlong
        i += n;
        if (cp < 0x80) { dos += char(cp); continue; }
        int found = -1;
        for (int k = 0; k < 128; ++k)
            if (kHigh[k] == cp) { found = k; break; }
        if (found < 0) return false;
        dos += char(0x80 + found);
    }
    return true;
}

std::string HostTextToDos(std::string_view utf8) {
    std::string text;
    if (Utf8ToCp437(utf8, text)) return text;
    // The failed conversion may have left a beginning in text. The fallback works by bytes over
    // the whole input, so a three-byte character shows as three question marks.
    text.clear();
    for (char c : utf8) text += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    return text;
}

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = UpperChar(c);
    return out;
}

// A second dot ends up in the extension and is refused there as a forbidden character; "A." fails
// for its empty extension. Bytes from 0x80 up are accepted, which is why the loop reads them as
// unsigned.
bool IsValidName83(std::string_view name) {
    static const char kForbidden[] = "\"*+,./:;<=>?[\\]|";
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    for (std::string_view part : {base, ext})
        for (unsigned char c : part)
            if (c <= ' ' || c == 0x7F || std::strchr(kForbidden, c)) return false;
    return true;
}

// The casts keep bytes from 0x80 up out of the control range where char is signed.
std::string ShownName(std::string_view stored) {
    std::string shown(stored);
    for (char& c : shown)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7f) c = '?';
    return shown;
}

bool IsDeviceName(std::string_view name) {
    static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",  "COM2",
                                           "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    // Only the part before the first dot counts, so "nul.txt" is a device too.
    std::string base = Upper(name.substr(0, name.find('.')));
    for (const char* d : kDevices)
        if (base == d) return true;
    return false;
}

bool WildMatch(std::string_view pattern, std::string_view name) {
    char p[11], n[11];
    FcbForm(pattern, p);
    FcbForm(name, n);
    // A '?' in the pattern also accepts a padding blank; one in the name is compared literally.
    for (int i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool IsNameToCreate(std::string_view name) {
    // A name DOS cannot hold ("MOLTWORK " from a line with a trailing blank)
    // would make a host file that no DOS name reaches again.
    return IsValidName83(Upper(name)) && !IsDeviceName(name) && !HasWildcards(name);
}

std::vector<std::string> SplitCommandTail(std::string_view tail) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
        // Trailing blanks leave start at the end of the tail, and without this test they would add
        // an empty word.
        if (i > start) words.emplace_back(tail.substr(start, i - start));
    }
    return words;
}

std::string HostNamesText(const std::vector<std::string>& hosts) {
    std::string text;
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (i) text += i + 1 == hosts.size() ? " and " : ", ";
        text += HostTextToDos(hosts[i]);
    }
    return text;
}

}  // namespace dos
