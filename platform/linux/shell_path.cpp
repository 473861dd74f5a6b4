// The shell's ANSI path helpers; '\' and '/' both separate parts.
#include "platform/shell_path.h"

#include <cstring>

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

BOOL PathRemoveFileSpecA(LPSTR path) {
  if (!path || !*path) return FALSE;
  // The root ("X:\", "\" or "/") stays.
  size_t root = 0;
  if (path[0] && path[1] == ':') root = 2;
  if (isSeparator(path[root])) ++root;
  const size_t length = std::strlen(path);
  size_t cut = length;
  while (cut > root && !isSeparator(path[cut - 1])) --cut;
  // cut is now just behind the last separator (or at the root).
  size_t end = cut > root ? cut - 1 : root;
  if (end == length) return FALSE;
  path[end] = '\0';
  return TRUE;
}

LPSTR PathAddBackslashA(LPSTR path) {
  if (!path) return nullptr;
  const size_t length = std::strlen(path);
  if (length == 0 || isSeparator(path[length - 1])) return path + length;
  if (length + 1 >= MAX_PATH) return nullptr;
  path[length] = '\\';
  path[length + 1] = '\0';
  return path + length + 1;
}
