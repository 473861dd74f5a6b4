// Shell commands under Wine: the host's /bin/sh is started like a Windows
// program. Wine neither waits for a host process nor hands back its exit
// status, so the shell leaves its status in a file, renamed into place as
// its last step, and the caller waits for that file.
#include "platform/shell_command.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace platform {

namespace {

std::wstring widen(const std::string& text) {
  int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], count);
  wide.resize(static_cast<size_t>(count - 1));
  return wide;
}

// One argument quoted so that the command-line parser gives it back as is.
std::wstring quoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

bool readFile(const std::string& path, std::string* contents) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents->append(buffer, n);
  std::fclose(file);
  return true;
}

std::atomic<unsigned> g_counter{0};

// Runs the command, its output to `outputPath` when one is given.
int runShell(const std::string& command, const std::string& outputPath) {
  const std::string base = "/tmp/ak-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(g_counter.fetch_add(1));
  const std::string statusPath = base + ".status";
  std::string script = "(" + command + ")";
  if (!outputPath.empty()) script += " > '" + outputPath + "'";
  script += "; echo $? > '" + statusPath + ".part' && mv '" + statusPath + ".part' '" +
            statusPath + "'";
  std::wstring commandLine = L"/bin/sh -c " + quoteArgument(widen(script));

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // A shell that dies before its last step leaves no status: give up after
  // half an hour, longer than any fixture takes to make.
  std::string status;
  bool haveStatus = false;
  for (int waited = 0; waited < 30 * 60 * 200 && !haveStatus; ++waited) {
    haveStatus = readFile(statusPath, &status);
    if (!haveStatus) Sleep(5);
  }
  std::remove(statusPath.c_str());
  if (!haveStatus || status.empty()) return -1;
  int value = std::atoi(status.c_str());
  // The shell gives 128 + n for a command ended by signal n.
  return value > 128 ? -1 : value;
}

}  // namespace

int RunShellCommand(const std::string& command) { return runShell(command, std::string()); }

bool ReadShellCommand(const std::string& command, std::string* output) {
  output->clear();
  const std::string outputPath = "/tmp/ak-shell-out-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(g_counter.fetch_add(1));
  const int status = runShell(command, outputPath);
  const bool read = readFile(outputPath, output);
  std::remove(outputPath.c_str());
  return status == 0 && read;
}

}  // namespace platform
