// CApeStreamSource: the codec library's CIO over the host's
// ISourceByteStream, for reading only. Positions are 32-bit, so a stream of
// more than 2 GiB - 1 bytes cannot be addressed (the container refuses it).
#pragma once

#include "platform/ape/ape_io.h"
#include "platform/com_ptr.h"
#include "platform/dshow/host_interfaces.h"

class CApeStreamSource : public CIO {
 public:
  // Holds a reference on `stream`.
  explicit CApeStreamSource(ISourceByteStream* stream);
  ~CApeStreamSource() override;

  // Every file operation and Write: -1.
  int Open(const wchar_t* name) override;
  int Close() override;
  int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override;
  int Create(const wchar_t* name) override;
  int Delete() override;
  int SetEOF() override;
  int GetName(wchar_t* buffer) override;

  // Reads what the stream has, up to `bytes`: 0 with the count (fewer at
  // the end of the stream), -1 when the stream fails before giving a byte.
  int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
  // Methods 0 (start), 1 (current), 2 (end); a target below 0 or at or
  // beyond the stream's length is refused with -1.
  int Seek(int distance, unsigned int moveMethod) override;
  // The low 32 bits of the stream's position, -1 on failure.
  int GetPosition() override;
  // The low 32 bits of the stream's length, 0 on failure.
  int GetSize() override;

 private:
  CComPtr<ISourceByteStream> m_stream;
};
