// Wide text to the system ANSI code page.
#pragma once

#include <string>

// Characters without an ANSI form become what WideCharToMultiByte puts for
// them ('?'); text that cannot be converted, and NULL, give "".
std::string wideToAnsi(const wchar_t* text);
