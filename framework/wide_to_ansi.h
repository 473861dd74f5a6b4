// Wide text to the system ANSI code page, or to UTF-8.
#pragma once

#include <string>

// Characters without an ANSI form become what WideCharToMultiByte puts for
// them ('?'); text that cannot be converted, and NULL, give "".
std::string wideToAnsi(const wchar_t* text);
// The same in UTF-8, where every character has a form.
std::string wideToUtf8(const wchar_t* text);
