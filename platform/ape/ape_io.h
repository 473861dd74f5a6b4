// CIO: the codec library's abstract byte stream, through which the
// decompressor reads, the compressor writes and reads back, and the tag
// writer appends. Positions and distances are 32-bit signed, so a stream
// spans at most 2 GiB - 1 bytes.
#pragma once

#include "platform/win32.h"

// Move methods of CIO::Seek.
#define APE_FILE_BEGIN 0
#define APE_FILE_CURRENT 1
#define APE_FILE_END 2

class CIO {
 public:
  virtual ~CIO() {}
  // Every operation returns 0 on success and non-zero on failure unless it
  // says otherwise.
  virtual int Open(const wchar_t* name) = 0;
  virtual int Close() = 0;
  // Reads up to `bytes`; *bytesRead (when not NULL) is what was read. A
  // read that ends early without an error returns 0 with fewer bytes.
  virtual int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) = 0;
  virtual int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) = 0;
  virtual int Seek(int distance, unsigned int moveMethod) = 0;
  virtual int Create(const wchar_t* name) = 0;
  virtual int Delete() = 0;
  virtual int SetEOF() = 0;
  // The current position, or -1 when it cannot be told.
  virtual int GetPosition() = 0;
  // The stream's size in bytes, or -1 (or 0) when it is unknown.
  virtual int GetSize() = 0;
  virtual int GetName(wchar_t* buffer) = 0;
};
