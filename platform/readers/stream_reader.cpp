// Buffered reading of the host's byte stream.
#include "platform/readers/stream_reader.h"

#include <algorithm>
#include <cstring>

// Serves reads from a buffer that is refilled in blocks from either a byte stream or an async
// reader. The typed reads, view() and small read() calls go through fill(), which makes the wanted
// range buffered, while large reads pass around the buffer; both end in readSource(), which alone
// reads the source. m_position is the reader's own position, so seeking and skipping only move
// that number, and the next fill() decides whether the buffer still covers it.
StreamReader::StreamReader(ISourceByteStream* stream, IProgressiveDownload* download,
                           LONGLONG length, size_t block)
    : m_stream(stream), m_download(download), m_length(length < 0 ? 0 : length),
      m_block(block ? block : 1) {}

StreamReader::StreamReader(IAsyncReader* reader, IProgressiveDownload* download, LONGLONG length,
                           size_t block)
    : m_reader(reader), m_download(download), m_length(length < 0 ? 0 : length),
      m_block(block ? block : 1) {}

bool StreamReader::seek(LONGLONG position) {
  if (m_failed || position < 0 || position > m_length) return failed();
  m_position = position;
  return true;
}

// Comparing with remaining() instead of adding first means that a huge count cannot overflow the
// position.
bool StreamReader::skip(LONGLONG count) {
  if (m_failed || count < 0 || count > remaining()) return failed();
  m_position += count;
  return true;
}

// With the stream position unknown, the next readSource() must seek. The reader's own position and
// a sticky failure stay as they are.
void StreamReader::discardBuffer() {
  m_buffer.clear();
  m_bufferStart = 0;
  m_streamPosition = -1;
}

int64_t StreamReader::readSource(LONGLONG position, uint8_t* out, size_t count) {
  if (m_reader) {
    // SyncRead reports a short read without its count: only whole reads
    // are taken.
    if (count > 0x7FFFFFFF) return -1;
    const HRESULT hr = m_reader->SyncRead(position, static_cast<LONG>(count), out);
    return hr == S_OK ? static_cast<int64_t>(count) : -1;
  }
  // Reads that follow on from each other need no Seek; only a jump, or a position lost through a
  // failure, costs one.
  if (m_streamPosition != position) {
    if (m_stream->Seek(position) != S_OK) {
      m_streamPosition = -1;
      return -1;
    }
    m_streamPosition = position;
  }
  size_t done = 0;
  while (done < count) {
    const size_t want = std::min<size_t>(count - done, 0x7FFFFFFF);
    ULONG got = 0;
    const HRESULT hr = m_stream->Read(out + done, static_cast<ULONG>(want), &got);
    // A result other than S_OK, S_FALSE included, counts as failure. A count above the request is
    // refused before it is added, since `done` would then pass the end of `out`.
    if (hr != S_OK || got > want) {
      m_streamPosition = -1;
      return -1;
    }
    done += got;
    m_streamPosition += got;
    if (got == 0) break;
  }
  return static_cast<int64_t>(done);
}

// Example: with 65536 bytes buffered from 0, position 65534 and a count of 4, the last 2 bytes
// move to the front, needed is 2 and the source is read from 65536 on.
bool StreamReader::fill(size_t count) {
  if (m_failed) return false;
  // This bound also keeps the sums below within m_length.
  if (count > static_cast<uint64_t>(remaining())) return failed();
  const LONGLONG bufferEnd = m_bufferStart + static_cast<LONGLONG>(m_buffer.size());
  if (m_position >= m_bufferStart && m_position + static_cast<LONGLONG>(count) <= bufferEnd)
    return true;

  // Keep what is buffered from the position on, and read behind it.
  size_t kept = 0;
  if (m_position >= m_bufferStart && m_position < bufferEnd) {
    kept = static_cast<size_t>(bufferEnd - m_position);
    std::memmove(m_buffer.data(), m_buffer.data() + (m_position - m_bufferStart), kept);
  }
  const LONGLONG readFrom = m_position + static_cast<LONGLONG>(kept);
  const size_t needed = count - kept;
  // Read ahead a block, not past the end, nor past what has arrived.
  uint64_t ahead = std::max<uint64_t>(needed, m_block);
  // What is needed always fits before m_length, by the check at the top, so this cannot cut
  // `ahead` below it.
  ahead = std::min<uint64_t>(ahead, static_cast<uint64_t>(m_length - readFrom));
  if (m_download) {
    LONGLONG available = 0;
    // Arrived data only limits the extra part: with 100 bytes needed and 40 available, 100 are
    // still requested.
    if (SUCCEEDED(m_download->GetAvailableLength(readFrom, &available)) && available >= 0)
      ahead = std::max<uint64_t>(needed, std::min<uint64_t>(ahead, static_cast<uint64_t>(available)));
  }
  m_buffer.resize(kept + static_cast<size_t>(ahead));
  m_bufferStart = m_position;
  int64_t got = readSource(readFrom, m_buffer.data() + kept, static_cast<size_t>(ahead));
  // The first attempt left the stream elsewhere or its position unknown, so readSource() seeks
  // back to readFrom where that is needed.
  if (got < static_cast<int64_t>(needed) && ahead > needed) {
    // The block failed or ended early: what an unbuffered read gets decides.
    got = readSource(readFrom, m_buffer.data() + kept, needed);
  }
  if (got < 0) got = 0;
  // Trimming to what was really read keeps the buffer's range truthful even on failure, so the
  // kept bytes can still be used after clearFailure().
  m_buffer.resize(kept + static_cast<size_t>(got));
  if (static_cast<size_t>(got) < needed) return failed();
  return true;
}

bool StreamReader::read(void* out, size_t count) {
  if (count == 0) return !m_failed;
  // Large reads go straight to the caller's memory.
  if (count > m_block && !m_failed && count <= static_cast<uint64_t>(remaining())) {
    const LONGLONG bufferEnd = m_bufferStart + static_cast<LONGLONG>(m_buffer.size());
    size_t kept = 0;
    if (m_position >= m_bufferStart && m_position < bufferEnd) {
      kept = std::min<size_t>(count, static_cast<size_t>(bufferEnd - m_position));
      std::memcpy(out, m_buffer.data() + (m_position - m_bufferStart), kept);
    }
    const int64_t got = readSource(m_position + static_cast<LONGLONG>(kept),
                                   static_cast<uint8_t*>(out) + kept, count - kept);
    if (got != static_cast<int64_t>(count - kept)) return failed();
    m_position += static_cast<LONGLONG>(count);
    return true;
  }
  if (!fill(count)) return false;
  std::memcpy(out, m_buffer.data() + (m_position - m_bufferStart), count);
  m_position += static_cast<LONGLONG>(count);
  return true;
}

// The view points into m_buffer, which a later fill() may shift or reallocate.
bool StreamReader::view(size_t count, ByteReader* out) {
  if (!fill(count)) return false;
  *out = ByteReader(m_buffer.data() + (m_position - m_bufferStart), count);
  m_position += static_cast<LONGLONG>(count);
  return true;
}

template <class T, size_t N>
T StreamReader::take(T (*decode)(const uint8_t*)) {
  // A 0 may be real data or a failure; ok() tells them apart.
  if (!fill(N)) return 0;
  const T value = decode(m_buffer.data() + (m_position - m_bufferStart));
  m_position += N;
  return value;
}

namespace {
// Gives u8() a decoder of the shape that take() expects.
uint8_t readByte(const uint8_t* p) { return *p; }
}  // namespace

uint8_t StreamReader::u8() { return take<uint8_t, 1>(readByte); }
uint16_t StreamReader::be16() { return take<uint16_t, 2>(readBE16); }
uint32_t StreamReader::be24() { return take<uint32_t, 3>(readBE24); }
uint32_t StreamReader::be32() { return take<uint32_t, 4>(readBE32); }
uint64_t StreamReader::be64() { return take<uint64_t, 8>(readBE64); }
uint16_t StreamReader::le16() { return take<uint16_t, 2>(readLE16); }
uint32_t StreamReader::le24() { return take<uint32_t, 3>(readLE24); }
uint32_t StreamReader::le32() { return take<uint32_t, 4>(readLE32); }
uint64_t StreamReader::le64() { return take<uint64_t, 8>(readLE64); }
