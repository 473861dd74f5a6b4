// Shell commands over the C library.
#include "platform/shell_command.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The shell gives 128 + n for a command ended by signal n.
int exitStatus(int status) {
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 128) return -1;
  return WEXITSTATUS(status);
}
}  // namespace

int RunShellCommand(const std::string& command) {
  return exitStatus(std::system(command.c_str()));
}

bool ReadShellCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  return exitStatus(pclose(pipe)) == 0;
}

}  // namespace platform
