// DOS names: code page 437 text, 8.3 validity, wildcard matching, command tails.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The UTF-8 form of a code page 437 text. Control bytes pass through unchanged.
std::string Cp437ToUtf8(std::string_view dos);
// The code page 437 form of a UTF-8 text; false when it has none (a character
// outside the code page, or malformed UTF-8).
bool Utf8ToCp437(std::string_view utf8, std::string& dos);

// Host text (UTF-8, such as a host path in a message) as DOS text for the
// screen; a character with no code page 437 form becomes '?'.
std::string HostTextToDos(std::string_view utf8);
// Host names for a DOS line: "A.ZIP and a.zip", "A.ZIP, a.zip and A.zip".
std::string HostNamesText(const std::vector<std::string>& hosts);

// A name read from an archive as a message shows it: each control byte becomes
// '?', so that the message stays one line and an archive's bytes cannot drive
// the screen.
std::string ShownName(std::string_view stored);

// Upper case as DOS folds names: only a-z change.
char UpperChar(char c);
std::string Upper(std::string_view s);

// A valid DOS 8.3 file name: 1-8 characters, optionally a dot and 1-3 more, no
// blanks, control characters or characters DOS forbids. Case is not judged here;
// callers upper-case first.
bool IsValidName83(std::string_view name);

// A DOS device name (CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3, CLOCK$), with or
// without an extension, in any case: DOS opens the device for it, so it never
// names a file.
bool IsDeviceName(std::string_view name);

// DOS wildcard matching, as find-first does it: both sides are taken in their
// 8+3 blank-padded form, '*' fills the rest of its part with '?', and '?' matches
// any character or the padding. So "*.*" matches "README", "*" does not match
// "A.TXT", and "A?.?" matches "A.B". The match ignores case.
bool WildMatch(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view s);

// A final path component that a file or folder may be created under: a valid
// 8.3 name, no device, and no wildcard; any other would name the file
// literally on the host where no DOS program could name it again.
bool IsNameToCreate(std::string_view name);

// Splits a DOS command tail at blanks into words, as a DOS C runtime does.
std::vector<std::string> SplitCommandTail(std::string_view tail);

}  // namespace dos
