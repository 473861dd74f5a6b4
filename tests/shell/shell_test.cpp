// The shell that tests make their fixtures with: exit statuses, output and
// the command text reaching the shell unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell_command.h"

namespace {

// A shell that dies from a signal has no exit code of its own, and the table expects -1 for it.
TEST(ShellCommand, ExitStatusTable) {
  struct Case {
    const char* command;
    int status;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"false || exit 7", 7},
      {"test \"a b\" = 'a b'", 0},
      {"cat /nonexistent/file 2>/dev/null", 1},
      {"sh -c 'kill -9 $$'", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::RunShellCommand(c.command), c.status) << c.command;
}

TEST(ShellCommand, OutputTable) {
  struct Case {
    const char* command;
    bool ok;
    // A std::string with an explicit length of 3 keeps the NUL in the middle of the third case; a
    // C string would end after x.
    std::string output;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", true, "one\ntwo\n"},
      {"printf '%s' \"quote\\\" back\\\\slash\" | tr a-z A-Z", true, "QUOTE\" BACK\\SLASH"},
      {"printf 'x\\000y'", true, std::string("x\0y", 3)},
      {"printf partial; exit 2", false, "partial"},
  };
  for (const Case& c : cases) {
    // Output is compared for failing commands too: "exit 2" makes the result false, yet "partial"
    // must have arrived.
    std::string output;
    EXPECT_EQ(platform::ReadShellCommand(c.command, &output), c.ok) << c.command;
    EXPECT_EQ(output, c.output) << c.command;
  }
}

}  // namespace
