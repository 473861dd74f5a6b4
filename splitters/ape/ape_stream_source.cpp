// The codec library's CIO over the host's byte stream.
#include "splitters/ape/ape_stream_source.h"

// Lets the codec library read the host's stream through its own file interface: Read, Seek,
// GetPosition and GetSize go to m_stream, while the file operations and Write answer -1. The
// object keeps no position of its own, so Read and relative seeks start from wherever the stream
// stands.
CApeStreamSource::CApeStreamSource(ISourceByteStream* stream) : m_stream(stream) {}

CApeStreamSource::~CApeStreamSource() {}

int CApeStreamSource::Open(const wchar_t*) { return -1; }
int CApeStreamSource::Close() { return -1; }
int CApeStreamSource::Write(const void*, unsigned int, unsigned int*) { return -1; }
int CApeStreamSource::Create(const wchar_t*) { return -1; }
int CApeStreamSource::Delete() { return -1; }
int CApeStreamSource::SetEOF() { return -1; }
int CApeStreamSource::GetName(wchar_t*) { return -1; }

int CApeStreamSource::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (bytes == 0) return 0;
  if (!buffer) return -1;
  // The stream may hand out less than asked; ask again for the rest until
  // it gives nothing, so that only the stream's end makes a read short.
  unsigned int total = 0;
  while (total < bytes) {
    ULONG got = 0;
    const HRESULT hr = m_stream->Read(static_cast<char*>(buffer) + total, bytes - total, &got);
    // A failure after some bytes still counts as success: if 100 bytes are asked for, 60 arrive
    // and the next call fails, the result is 0 with a count of 60. Refusing a got above the rest
    // keeps bytes - total from wrapping.
    if (hr != S_OK || got > bytes - total) {
      if (total == 0) return -1;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  if (bytesRead) *bytesRead = total;
  return 0;
}

int CApeStreamSource::Seek(int distance, unsigned int moveMethod) {
  LONGLONG size = 0;
  if (m_stream->GetLength(&size) != S_OK) return -1;
  LONGLONG target = 0;
  switch (moveMethod) {
    case APE_FILE_BEGIN:
      target = distance;
      break;
    case APE_FILE_CURRENT: {
      LONGLONG position = 0;
      if (m_stream->GetPosition(&position) != S_OK) return -1;
      target = position + distance;
      break;
    }
    case APE_FILE_END:
      target = size + distance;
      break;
    default:
      return -1;
  }
  // In a stream of 1000 bytes, -1 from the end gives 999 and is accepted, while 0 from the end
  // gives 1000 and is refused.
  if (target < 0 || target >= size) return -1;
  return m_stream->Seek(target) == S_OK ? 0 : -1;
}

int CApeStreamSource::GetPosition() {
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return -1;
  return static_cast<int>(static_cast<uint32_t>(position));
}

int CApeStreamSource::GetSize() {
  LONGLONG size = 0;
  if (m_stream->GetLength(&size) != S_OK) return 0;
  return static_cast<int>(static_cast<uint32_t>(size));
}
