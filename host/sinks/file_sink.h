// An output stream over a file that the host opens (created empty).
#pragma once

#include <fstream>
#include <string>

#include "encoders/encoder_interfaces.h"

class CFileSink : public ISinkByteStream {
 public:
  CFileSink() = default;
  CFileSink(const CFileSink&) = delete;
  CFileSink& operator=(const CFileSink&) = delete;

  // Creates the file empty (replacing one that exists); false on failure.
  bool create(const std::string& path);
  // Flushes and closes; false when a write was lost.
  bool close();

  // The host owns the object; the reference count is not used.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Read(void* buffer, ULONG bytes) override;
  STDMETHODIMP Write(const void* buffer, ULONG bytes) override;
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;

 private:
  std::fstream m_file;
};
