// Where the tests find the RealAudio codec stand-ins, as the decoder would
// name the folder.
#pragma once

#include <string>

namespace ratest {

// The build's codec folder, ending with a separator, as a path the
// platform's LoadLibraryW takes (a Wine drive path on Windows).
std::string codecFolder();
std::wstring wideCodecFolder();

}  // namespace ratest
