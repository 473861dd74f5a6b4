// The build's codec folder.
#include "tests/realaudio_codecs/codec_folder.h"

namespace ratest {

std::string codecFolder() {
  std::string folder = AK_REAL_CODEC_FOLDER;
#ifdef _WIN32
  // Wine shows the host's file system as drive Z:.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
  for (char& c : folder)
    if (c == '/') c = '\\';
  if (folder.empty() || folder.back() != '\\') folder += '\\';
#else
  if (folder.empty() || folder.back() != '/') folder += '/';
#endif
  return folder;
}

std::wstring wideCodecFolder() {
  const std::string folder = codecFolder();
  return std::wstring(folder.begin(), folder.end());
}

}  // namespace ratest
