// An output stream over a byte vector, for tests and tools that keep the
// encoded stream in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "encoders/encoder_interfaces.h"

class CMemorySink : public ISinkByteStream {
 public:
  // The host owns the object; the reference count is not used.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Read(void* buffer, ULONG bytes) override;
  // Overwrites at the position and extends the stream past its end.
  STDMETHODIMP Write(const void* buffer, ULONG bytes) override;
  // A position before the start fails; one past the end is allowed and the
  // next write fills the gap with zeros.
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;

  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  uint64_t position() const { return m_position; }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_position = 0;
};
