// What the archivers' exit codes mean to molt.
#pragma once

namespace molt {

// Writes the archiver's explanation of a failing exit code (light red, through
// LogLine) and answers true; a success code writes nothing. packing is true
// after LHARC, false after the unpacker (ArcFlag, ZipFlag choose its table; a
// PAK unpacker never fails by its code). The colour is white afterwards.
bool CheckExitCode(int code, bool packing);
// The new archive cannot be opened: reports it and ends the run.
[[noreturn]] void OpenFailure();
// A program that a signal ended: reports it as a failed step (light red).
void BrokenOff(int signal);

}  // namespace molt
