// The search for archives and the conversion of each one found.
#pragma once
#include <string_view>

#include "dos/process.h"

namespace molt {

// Starts a program by its configured path (never through a shell, never along
// PATH) with a DOS argument string, and waits for it. The path is cut to 79 and
// the string to 126 characters; the string is split at blanks into arguments.
// A program that cannot be started has started false and exit code 0.
dos::RunResult RunProgram(std::string_view path, std::string_view arguments);

// Converts every ARC, PAK or ZIP archive that SearchPath matches; returns when
// the search is exhausted. A failed conversion ends the run, or with option C
// is counted and the search goes on.
void SearchArchives();
// Splits ArchivePath into its parts and sets the kind flags: true for ".ARC",
// ".PAK" or ".ZIP" exactly.
bool IsArchive();
void ConvertArchive();
// The conversion in hand has failed, its line written: ends the run, or with
// option C removes the work directory this conversion made and goes on with
// the next archive. Whatever the failed steps left stays as they left it.
[[noreturn]] void ConversionFailed();
// For a run stopped by a signal: the work directory this conversion made
// goes, quietly; a later run would refuse it otherwise.
void StopConversion();

}  // namespace molt
