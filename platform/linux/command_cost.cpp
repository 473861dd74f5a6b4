// Measuring a command over fork, exec and wait4. Its peak memory is read
// from /proc while it runs: the resident peak that wait4 reports would
// start at this process's own size, which the forked child inherits.
#include "platform/command_cost.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

// The process's name and resident peak (KiB) from /proc; false once it is
// gone.
bool readStatus(pid_t pid, std::string* name, long* peakKiB) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  std::string line;
  bool found = false;
  while (std::getline(status, line)) {
    if (line.compare(0, 5, "Name:") == 0) {
      const size_t at = line.find_first_not_of(" \t", 5);
      *name = at == std::string::npos ? std::string() : line.substr(at);
    } else if (line.compare(0, 6, "VmHWM:") == 0) {
      *peakKiB = std::strtol(line.c_str() + 6, nullptr, 10);
      found = true;
    }
  }
  return found;
}

}  // namespace

CommandCost MeasureCommand(const std::string& command, size_t firstOutputBytes) {
  CommandCost cost;
  std::string ownName;
  long ownPeak = 0;
  readStatus(getpid(), &ownName, &ownPeak);
  int fds[2];
  if (pipe(fds) != 0) return cost;
  const std::string line = "exec " + command;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return cost;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  auto secondsSince = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  long peakKiB = 0;
  double sampled = -1;
  auto sample = [&] {
    std::string name;
    long peak = 0;
    // Until the exec the child is a copy of this process.
    if (readStatus(pid, &name, &peak) && name != ownName && peak > peakKiB) peakKiB = peak;
    sampled = secondsSince();
  };
  char buffer[65536];
  size_t total = 0;
  for (;;) {
    struct pollfd ready = {fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, 2);
    if (secondsSince() - sampled >= 0.002) sample();
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    if (cost.firstOutputSeconds < 0 && total > firstOutputBytes) cost.firstOutputSeconds = secondsSince();
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage = {};
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  cost.wallSeconds = secondsSince();
  if (waited != pid) return cost;
  cost.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  cost.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  return cost;
}

}  // namespace platform
