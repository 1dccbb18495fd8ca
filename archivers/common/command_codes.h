// Exit codes of the command interpreter, for the programs that start it.
// A program that the interpreter started passes its own exit code on; these two
// say that the program named on the command line never ran.
#pragma once

namespace command {

constexpr int kDone = 0;           // the built-in command worked
constexpr int kFailed = 1;         // the built-in command failed, or a bad command line
constexpr int kNoMemory = 126;     // the program could not be started: not enough memory
constexpr int kCannotStart = 127;  // no such program, or it cannot be started

}  // namespace command
