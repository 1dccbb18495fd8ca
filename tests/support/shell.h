// Shell commands from the tests: the programs under test and the independent
// tools that judge their output.
#pragma once
#include <string>

namespace support {

// The exit status of a shell command, -1 when it did not exit.
int Run(const std::string& command);
// The same, with what the command wrote to its standard output (add 2>&1 to
// the command for its errors too).
int Capture(const std::string& command, std::string& output);
bool HaveProgram(const std::string& name);
// s in single quotes, as one shell word.
std::string Quote(const std::string& s);

}  // namespace support
