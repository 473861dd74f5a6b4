// One container over the fuzzer's bytes, driven as its splitter drives it.
#include "tests/fuzz/container_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "framework/media_time.h"
#include "framework/media_types.h"
#include "platform/com_ptr.h"
#include "platform/dshow/mmreg.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/input_layout.h"
#include "tests/fuzz/memory_source.h"

namespace akfuzz {

namespace {

// Enough for the seed files and their growth, few enough to keep a run
// short on a file of tiny packets.
const size_t kPacketsFromStart = 2000;
const size_t kPacketsAfterSeek = 200;

// Without further input bits this means a default source, a pre-read target of one second and four
// seeks to the start, since selector 0 maps to time zero.
struct ContainerHeader {
  SourceOptions source;
  REFERENCE_TIME prereadTarget = kUnitsPerSecond;
  uint8_t seeks[4] = {};
};

// The fields come off the input in a fixed order: mode byte, 24-bit parameter, four seek
// selectors. The low two mode bits pick how the source misbehaves, and the parameter is read even
// when that mode ignores it, so the file always begins at the same offset.
ContainerHeader readHeader(FuzzInput& in, ByteStream byteStream) {
  ContainerHeader header;
  const uint8_t mode = in.u8();
  const uint32_t parameter = in.le24();
  switch (mode & 3) {
    case kShortReads:
      // The added one keeps the limit between 1 and 65536, so a read is never capped at zero
      // bytes.
      header.source.maxReadBytes = 1 + (parameter & 0xFFFF);
      break;
    case kFailingByte:
      header.source.failAtByte = parameter;
      break;
    case kDownload:
      // The parameter splits into two 12-bit halves. For 0x002003 the download starts with 3 * 16
      // = 48 bytes and grows by 2 * 16 + 1 = 33; the extra one keeps the step above zero.
      header.source.downloadInitial = (parameter & 0xFFF) * 16;
      header.source.downloadStep = (parameter >> 12) * 16 + 1;
      break;
    default:
      break;
  }
  header.source.byteStream = byteStream == ByteStream::kRequired || !(mode & kNoByteStream);
  const REFERENCE_TIME targets[4] = {kUnitsPerSecond, -1, 0, kUnitsPerSecond / 5};
  header.prereadTarget = targets[(mode >> 3) & 3];
  for (uint8_t& seek : header.seeks) seek = in.u8();
  return header;
}

// Being volatile, it forces the store in touch(), so the compiler cannot drop the reads that lead
// to it.
volatile uint8_t g_sink;

void touch(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum ^= bytes[i];
  g_sink = sum;
}

// The size is signed, so it is checked before touch(), where a negative one would turn into a huge
// size_t.
void checkPacket(const CMediaPacket& packet) {
  if (packet.m_data.m_size < 0 || packet.m_data.m_size > packet.m_data.m_capacity)
    fault("a packet's size runs past its buffer");
  if (packet.m_data.m_size > 0) touch(packet.m_data.m_data, packet.m_data.m_size);
  if (packet.m_mediaType) checkMediaType(*packet.m_mediaType);
}

// Reads until the end, a failure or more than `limit` packets.
void readRun(CMediaContainer& container, size_t limit) {
  // The limit is tested between batches, and a batch once read is checked whole. With a limit of
  // 200 and batches of 100, a count of exactly 200 still admits a third batch, 300 packets in all.
  size_t count = 0;
  MediaPacketList batch;
  while (count <= limit && container.readPackets(batch) && !batch.empty()) {
    for (const MediaPacketPtr& packet : batch) {
      if (!packet) fault("a container handed out an empty packet");
      checkPacket(*packet);
    }
    count += batch.size();
    // Starting each read from an empty batch lets a read that adds nothing end the loop.
    batch.clear();
  }
}

// A failed open ends the run, while a failed getTracks only skips the track checks.
void run(CMediaContainer& container, const ContainerHeader& header) {
  if (!container.open()) return;
  TrackList tracks;
  if (container.getTracks(tracks)) {
    for (const scoped_refptr<CTrack>& track : tracks) {
      if (!track) fault("a container listed an empty track");
      for (const boost::shared_ptr<CMediaType>& type : track->m_mediaTypes)
        if (type) checkMediaType(*type);
    }
  }
  container.m_prereadTarget.store(header.prereadTarget);
  container.prepareSeeking();
  // As the splitter seeks: pre-read packets of an earlier seek go first.
  container.clearPreread();
  if (container.seek(0)) readRun(container, kPacketsFromStart);
  // Taken once, after the run from the start, so all four selectors are scaled against the same
  // duration.
  const REFERENCE_TIME duration = container.m_duration;
  for (uint8_t selector : header.seeks) {
    container.clearPreread();
    if (container.seek(seekTime(selector, duration))) readRun(container, kPacketsAfterSeek);
  }
}

}  // namespace

void fault(const char* what) {
  std::fprintf(stderr, "fault: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void checkMediaType(const AM_MEDIA_TYPE& type) {
  if (type.cbFormat > 0 && !type.pbFormat) fault("a media type's format block is missing");
  if (type.cbFormat > 0) touch(type.pbFormat, type.cbFormat);
  // The size test comes first because cbSize may only be read when the block holds a whole
  // WAVEFORMATEX.
  if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    if (sizeof(WAVEFORMATEX) + format->cbSize > type.cbFormat)
      fault("a wave format's cbSize runs past its format block");
  }
}

REFERENCE_TIME seekTime(uint8_t selector, REFERENCE_TIME duration) {
  const REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  const REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
  const REFERENCE_TIME known =
      duration > 0 && duration != kUnknownDuration ? duration : 10 * kUnitsPerSecond;
  // With an unknown duration, selector 50 gives 10 s * 50 / 200 = 2.5 s.
  if (selector <= 200) return scaleClamped(known, selector, 200);
  switch (selector) {
    case 201: return -1;
    case 202: return kMax;
    case 203: return kMax - 1;
    case 204: return kMin;
    // Subtracting a negative second adds one, and the saturating helper keeps a duration near the
    // maximum from overflowing.
    case 205: return saturatingDifference(duration, -kUnitsPerSecond);
    case 206: return 3600LL * kUnitsPerSecond * 1000;
    // The comparison counts as 1 except at the smallest time, where subtracting would overflow.
    case 207: return duration - (duration > kMin);
    case 208: return duration;
    case 209: return saturatingDifference(duration, -1);
    default: return static_cast<REFERENCE_TIME>(selector - 209);
  }
}

int fuzzContainer(const uint8_t* data, size_t size, ByteStream byteStream, MakeContainer make) {
  FuzzInput in(data, size);
  const ContainerHeader header = readHeader(in, byteStream);
  size_t fileSize = 0;
  const uint8_t* file = in.rest(&fileSize);
  CMemorySource* source = CMemorySource::Create(file, fileSize, header.source);
  {
    ContainerInput input;
    makeContainerInput(source, &input);
    std::unique_ptr<CMediaContainer> container(make(input));
    if (container) run(*container, header);
  }
  // The inner block has ended, so the container and its input are destroyed and only the reference
  // from Create should remain. Checking inside the block would count theirs too.
  if (source->references() != 1) fault("the container kept a reference on the reader");
  source->Release();
  return 0;
}

}  // namespace akfuzz
