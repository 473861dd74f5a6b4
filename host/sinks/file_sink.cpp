// The file output stream. One fstream position serves reads and writes.
#include "host/sinks/file_sink.h"

// Gives encoders a seekable byte stream over a file that the host creates and closes. Reads,
// writes and seeks leave the read and write positions equal, so callers see a single one. Failed
// operations clear the stream's error state, which lets later calls work.
bool CFileSink::create(const std::string& path) {
  m_file.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  return m_file.is_open();
}

bool CFileSink::close() {
  if (!m_file.is_open()) return false;
  // Flushing first brings a failure to write buffered bytes to light before the file is closed.
  m_file.flush();
  bool ok = !m_file.fail();
  m_file.close();
  return ok && !m_file.fail();
}

STDMETHODIMP CFileSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CFileSink::Read(void* buffer, ULONG bytes) {
  if (bytes == 0) return S_OK;
  if (!buffer || !m_file.is_open()) return E_FAIL;
  // The read position follows the write position.
  m_file.seekg(m_file.tellp());
  m_file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
  bool ok = m_file.gcount() == static_cast<std::streamsize>(bytes);
  // A short read sets the end and fail bits, and tellg would then return -1, so they are cleared
  // before the position is copied.
  m_file.clear();
  m_file.seekp(m_file.tellg());
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CFileSink::Write(const void* buffer, ULONG bytes) {
  if (bytes == 0) return S_OK;
  if (!buffer || !m_file.is_open()) return E_FAIL;
  m_file.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(bytes));
  if (m_file.fail()) {
    m_file.clear();
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP CFileSink::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  if (!m_file.is_open()) return E_FAIL;
  std::ios::seekdir dir;
  switch (origin) {
    case 0: dir = std::ios::beg; break;
    case 1: dir = std::ios::cur; break;
    case 2: dir = std::ios::end; break;
    default: return E_INVALIDARG;
  }
  m_file.seekp(static_cast<std::streamoff>(offset), dir);
  std::streamoff position = m_file.tellp();
  // tellp returns -1 for a failed stream, so both tests guard the cast to an unsigned position.
  if (m_file.fail() || position < 0) {
    m_file.clear();
    return E_FAIL;
  }
  m_file.seekg(position);
  if (newPosition) *newPosition = static_cast<ULONGLONG>(position);
  return S_OK;
}
