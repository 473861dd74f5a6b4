// Running the machine's shell from a test: tests make their fixtures and
// reference answers with real command-line tools. Under Wine, a Windows
// build runs the host's /bin/sh the same way.
#pragma once

#include <string>

namespace platform {

// Runs `command` with /bin/sh -c; answers its exit status: -1 when it could
// not be run or the shell reports it ended by a signal (a status above 128).
int RunShellCommand(const std::string& command);

// Runs `command` like RunShellCommand and collects its standard output.
// False when it could not be run or did not exit with status 0.
bool ReadShellCommand(const std::string& command, std::string* output);

}  // namespace platform
