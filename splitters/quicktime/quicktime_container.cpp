// The MP4/QuickTime container: open, tracks, seeking and packets.
#include "splitters/quicktime/quicktime_container.h"

#include <limits>
#include <new>

#include "framework/codecs/aac_config.h"
#include "framework/media_time.h"
#include "platform/dshow/mmreg.h"

namespace {

// Opens an MP4 file through the splitter's byte stream, chooses its audio tracks and hands out
// their samples as packets. open() must succeed before getTracks(), which fills m_trackIds,
// m_nextSamples and m_tracks in step, so that one index serves all three. seek() moves no file
// position, just the sample numbers that readNextPackets() reads at and advances.
const int64_t kUnitsPerMillisecond = kUnitsPerSecond / 1000;

// A time in 100 ns units, truncated toward zero and held inside the range
// whose smallest value, "no time", it never takes.
REFERENCE_TIME toReferenceTime(double units) {
  // As a double this rounds up to 2^63, one more than an int64_t holds, so a value equal to it
  // must be caught before the cast.
  const double max = static_cast<double>(std::numeric_limits<int64_t>::max());
  // Written as a negated comparison so that NaN lands here too.
  if (!(units > -max)) return -std::numeric_limits<int64_t>::max();
  if (units >= max) return std::numeric_limits<int64_t>::max();
  return static_cast<REFERENCE_TIME>(units);
}

// A sample's start and stop as the sample tables give them: the composition
// offset signed, in double precision, the stop from the truncated start.
void sampleTimes(const AP4_Track& track, const AP4_Sample& sample, REFERENCE_TIME* start,
                 REFERENCE_TIME* stop) {
  // Needs a time scale other than 0, which getTracks() checks first. At 48,000 a tick is 208.33
  // units: a sample at 1024 lasting 1024 ticks starts at 213,333 and stops at 426,666.
  const double unit = static_cast<double>(kUnitsPerSecond) / track.GetMediaTimeScale();
  const double presentation = static_cast<double>(sample.GetDts()) + sample.GetCtsDelta();
  *start = toReferenceTime(presentation * unit);
  *stop = toReferenceTime(static_cast<double>(*start) + sample.GetDuration() * unit);
}

// AAC's sample entries carry template values (two channels for mono and
// 5.1, a rate of 0 above 65,535 Hz): its AudioSpecificConfig says what the
// decoder puts out.
void takeAacConfiguration(CQuickTimeAudioTrack* track) {
  for (size_t i = 0; i < track->m_formats.size(); ++i) {
    // The first AAC format decides. If its configuration cannot be parsed, the track keeps the
    // values of its sample entry.
    if (track->m_formats[i] != WAVE_FORMAT_RAW_AAC1) continue;
    const SemiRawBuffer<signed char>& blob = *track->m_codecPrivates[i];
    AacConfig config;
    if (!parseAudioSpecificConfig(reinterpret_cast<const BYTE*>(blob.data()), blob.size(), &config))
      return;
    track->m_sampleRate = config.outputSampleRate();
    track->m_channels = config.outputChannels();
    return;
  }
}

}  // namespace

CQuickTimeContainer::CQuickTimeContainer(IAsyncReader* reader) : m_reader(reader) {}

CQuickTimeContainer::~CQuickTimeContainer() { releaseFile(); }

void CQuickTimeContainer::releaseFile() {
  // These pointers belong to m_file and would dangle once it is reset.
  m_tracks.clear();
  m_file.reset();
  if (m_byteStream) m_byteStream->Release();
  m_byteStream = nullptr;
}

bool CQuickTimeContainer::open() {
  releaseFile();
  if (!m_reader) return false;
  m_byteStream = new (std::nothrow) CQuickTimeByteStream(m_reader);
  if (!m_byteStream) return false;
  m_file.reset(new (std::nothrow) AP4_File(*m_byteStream));
  if (!m_file || !m_file->GetFileType() || !m_file->GetMovie()) return false;
  // The movie's milliseconds become 100 ns units. A duration of 0, or one whose product would
  // overflow 64 bits, counts as unknown.
  const uint64_t ms = m_file->GetMovie()->GetDurationMs();
  const uint64_t maxMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / kUnitsPerMillisecond;
  m_duration = ms == 0 || ms > maxMs ? kUnknownDuration
                                      : static_cast<REFERENCE_TIME>(ms) * kUnitsPerMillisecond;
  return true;
}

bool CQuickTimeContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  tracks.clear();
  m_trackIds.clear();
  m_nextSamples.clear();
  m_tracks.clear();
  AP4_Movie* movie = m_file ? m_file->GetMovie() : nullptr;
  if (!movie) return false;
  for (const std::unique_ptr<AP4_Track>& t : movie->GetTracks()) {
    AP4_Track* track = t.get();
    if (track->GetType() != AP4_Track::TYPE_AUDIO) continue;
    // Samples of a track without a time scale have no time.
    if (track->GetMediaTimeScale() == 0) continue;
    AP4_Sample first;
    if (AP4_FAILED(track->GetSample(0, first))) continue;
    scoped_refptr<CQuickTimeAudioTrack> audio = new CQuickTimeAudioTrack(static_cast<int>(track->GetId()));
    // Both readers run, whatever the first one finds. The descriptor's format is added first and
    // so comes first among the media types, and the sample entry then sets the rate and channel
    // fields.
    const bool esFormat = readEsDescriptorFormat(track, audio.get());
    const bool entryFormat = readSampleEntryFormat(track, audio.get());
    if (!esFormat && !entryFormat) continue;
    // Has to follow both readers, since readSampleEntryFormat() overwrites the rate and channels,
    // and to precede createMediaTypes(), which uses them.
    takeAacConfiguration(audio.get());
    if (audio->m_sampleRate <= 0) audio->m_sampleRate = static_cast<int>(track->GetMediaTimeScale());
    audio->setCodecId("quick time");
    audio->createMediaTypes();
    extendDuration(track);
    m_trackIds.push_back(track->GetId());
    m_nextSamples.push_back(0);
    m_tracks.push_back(track);
    tracks.push_back(audio.get());
  }
  return true;
}

void CQuickTimeContainer::extendDuration(AP4_Track* track) {
  // An unknown duration stays unknown; a track's end must not replace it.
  if (m_duration == kUnknownDuration) return;
  AP4_Sample last;
  // The subtraction cannot wrap: getTracks() has already read sample 0, so the count is at least
  // 1.
  if (AP4_FAILED(track->GetSample(track->GetSampleCount() - 1, last))) return;
  REFERENCE_TIME start, end;
  sampleTimes(*track, last, &start, &end);
  if (end > m_duration) m_duration = end;
}

bool CQuickTimeContainer::readPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  return readNextPackets(packets);
}

bool CQuickTimeContainer::seek(REFERENCE_TIME t) {
  CMediaContainer::seek(t);
  // Times before the start become 0. For example, 15,000,000 units are 1,500 ms, or 72,000 ticks
  // at a time scale of 48,000.
  const uint64_t ms = t > 0 ? static_cast<uint64_t>(t / kUnitsPerMillisecond) : 0;
  for (size_t k = 0; k < m_tracks.size(); ++k) {
    AP4_Track* track = m_tracks[k];
    const uint64_t mediaTime = AP4_ConvertTime(ms, 1000, track->GetMediaTimeScale());
    uint32_t index = 0;
    if (AP4_SUCCEEDED(track->GetSampleIndexForTimeStamp(mediaTime, index)))
      m_nextSamples[k] = track->GetNearestSyncSampleIndex(index);
    else
      m_nextSamples[k] = track->GetSampleCount();
  }
  return true;
}

bool CQuickTimeContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  AP4_DataBuffer data;
  for (size_t k = 0; k < m_tracks.size(); ++k) {
    AP4_Track* track = m_tracks[k];
    AP4_Sample sample;
    // A track that is at its end, or whose sample cannot be read, is passed over without holding
    // up the others.
    if (AP4_FAILED(track->ReadSample(m_nextSamples[k], sample, data))) continue;
    REFERENCE_TIME start, stop;
    sampleTimes(*track, sample, &start, &stop);
    const int size = static_cast<int>(data.GetDataSize());
    boost::intrusive_ptr<CMediaPacket> packet(new (std::nothrow) CMediaPacket(
        static_cast<int>(k) + 1, data.GetData(), size, start, stop, sample.IsSync(), false));
    // The sample number has not moved yet, so the next call tries the same sample again.
    if (!packet || packet->m_data.size() != size) continue;
    packets.push_back(packet);
    ++m_nextSamples[k];
  }
  return true;
}
