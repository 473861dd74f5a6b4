// ATL's registry key wrapper, the part of it the server uses: open a key
// for reading and read a string value. Over the Win32 registry calls on
// every platform.
#pragma once

#include "platform/registry.h"

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13L
#endif

namespace ATL {

// Owns one open key; not safe to share between threads.
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  // Opens parent\keyName, closing the key held before. ERROR_SUCCESS or the
  // registry's error; the wrapper then holds no key.
  LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE) {
    Close();
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(parent, keyName, 0, access, &key);
    if (result == ERROR_SUCCESS) m_hKey = key;
    return result;
  }

  // Reads a string value (REG_SZ or REG_EXPAND_SZ; NULL names the default
  // value) into value, which holds *chars characters. On success the text is
  // zero-terminated and *chars counts what was stored, terminator included.
  // A buffer too small answers ERROR_MORE_DATA with *chars the characters
  // needed; another type answers ERROR_INVALID_DATA.
  LONG QueryStringValue(LPCWSTR valueName, LPWSTR value, ULONG* chars) {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    if (!chars || (!value && *chars != 0)) return ERROR_INVALID_PARAMETER;
    const ULONG capacity = *chars;
    DWORD type = REG_NONE;
    const ULONG kMaxChars = 0xFFFFFFFFu / sizeof(WCHAR);
    DWORD size = static_cast<DWORD>((capacity < kMaxChars ? capacity : kMaxChars) * sizeof(WCHAR));
    const LONG result = RegQueryValueExW(m_hKey, valueName, nullptr, &type,
                                         reinterpret_cast<LPBYTE>(value), &size);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    ULONG length = static_cast<ULONG>(size / sizeof(WCHAR));
    if (result == ERROR_SUCCESS && length > 0 && value[length - 1] == L'\0') --length;
    // The stored text may lack its terminator: room for one is needed.
    if (result == ERROR_MORE_DATA || length >= capacity) {
      *chars = length + 1;
      return ERROR_MORE_DATA;
    }
    value[length] = L'\0';
    *chars = length + 1;
    return ERROR_SUCCESS;
  }

  LONG Close() {
    if (!m_hKey) return ERROR_SUCCESS;
    const LONG result = RegCloseKey(m_hKey);
    m_hKey = nullptr;
    return result;
  }

  HKEY m_hKey = nullptr;
};

}  // namespace ATL
