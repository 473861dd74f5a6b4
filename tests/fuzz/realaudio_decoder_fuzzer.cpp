// Fuzzes the RealAudio decoder: the input type's RealAudio header and the
// blocks it de-interleaves, decoded by the codec stand-ins the registry
// names.
#include <string>

#include "decoders/realaudio/realaudio_decoder.h"
#include "platform/registry.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Where the decoder looks for the codec libraries.
  std::string folder = AK_REAL_CODEC_FOLDER;
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::wstring wide(folder.begin(), folder.end());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Software\\RealNetworks\\Preferences\\DT_Codecs", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CRealAudioDecoder::CreateInstance,
                                        akfuzz::realAudioDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
