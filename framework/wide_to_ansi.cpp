// Wide text to the system ANSI code page, or to UTF-8.
#include "framework/wide_to_ansi.h"

#include <algorithm>
#include <vector>

#include "platform/win32.h"

namespace {

// Converts in two calls, the first for the size and the second for the bytes, and returns "" if
// either fails.
std::string wideToCodePage(UINT codePage, const wchar_t* text) {
  if (!text) return std::string();
  // Length -1 makes the size include the terminator: L"abc" gives 4. The search for '\0' below
  // drops it again.
  int length = WideCharToMultiByte(codePage, 0, text, -1, NULL, 0, NULL, NULL);
  if (length < 1) return std::string();
  std::vector<char> buffer(static_cast<size_t>(length));
  if (WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), length, NULL, NULL) < 1)
    return std::string();
  return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
}

}  // namespace

std::string wideToAnsi(const wchar_t* text) { return wideToCodePage(CP_ACP, text); }

std::string wideToUtf8(const wchar_t* text) { return wideToCodePage(CP_UTF8, text); }
