// Running a command-line tool and measuring what it cost, for benchmarks
// that set the server beside a reference tool (Linux builds only).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

#ifndef _WIN32
struct CommandCost {
  int exitStatus = -1;  // -1 when it could not be run or ended by a signal
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system time of the command
  double peakMiB = 0;     // its largest resident set, read every 2 ms
  // When its standard output had passed `firstOutputBytes` bytes; -1 when
  // it never did.
  double firstOutputSeconds = -1;
};

// Runs `command` with /bin/sh -c as the shell's own process (exec), its
// standard output read and dropped, and waits for it.
CommandCost MeasureCommand(const std::string& command, size_t firstOutputBytes = 0);
#endif

}  // namespace platform
