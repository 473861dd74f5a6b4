// Tracks.
#include "platform/isobmff/ap4_track.h"

#include "platform/isobmff/ap4_sample_entries.h"

namespace {

// How the entry groups frames, for tables that count frames.
AP4_SoundPacking soundPacking(const AP4_Atom* entry) {
  // Stays all zero for an entry that is not an audio entry, which the table takes as nothing known
  // about packing.
  AP4_SoundPacking packing;
  const AP4_AudioSampleEntry* audio = dynamic_cast<const AP4_AudioSampleEntry*>(entry);
  if (!audio) return packing;
  // Below version 1 both packet fields stay 0, which stands for PCM with no packet size given.
  if (audio->GetQtVersion() >= 1) {
    packing.framesPerPacket = audio->GetSamplesPerPacket();
    packing.bytesPerPacket = audio->GetBytesPerFrame();
  }
  // Bits are rounded up to whole bytes: two channels of 12 bits give 2 * ((12 + 7) / 8) = 4 bytes.
  packing.bytesPerFrame = audio->GetChannelCount() * ((audio->GetSampleSize() + 7) / 8);
  return packing;
}

}  // namespace

std::unique_ptr<AP4_Track> AP4_Track::Create(AP4_ContainerAtom* trak, AP4_ByteStream* stream) {
  // A box that is absent and one of another class both come out of the casts as null, so one test
  // covers both.
  const AP4_TkhdAtom* tkhd = dynamic_cast<AP4_TkhdAtom*>(trak->GetChild(fourCC("tkhd"), 0));
  const AP4_MdhdAtom* mdhd = dynamic_cast<AP4_MdhdAtom*>(trak->FindChild("mdia/mdhd"));
  const AP4_HdlrAtom* hdlr = dynamic_cast<AP4_HdlrAtom*>(trak->FindChild("mdia/hdlr"));
  if (!tkhd || !mdhd || !hdlr) return nullptr;

  std::unique_ptr<AP4_Track> track(new AP4_Track);
  track->m_handlerType = hdlr->GetHandlerType();
  track->m_type = track->m_handlerType == fourCC("soun") ? TYPE_AUDIO : TYPE_OTHER;
  track->m_id = tkhd->GetTrackId();
  track->m_mediaTimeScale = mdhd->GetTimeScale();
  track->m_mediaDuration = mdhd->GetDuration();
  track->m_trak = trak;
  track->m_stream = stream;
  // Taken before the early returns below, so the destructor's Release has a matching reference
  // whichever way the track is returned.
  stream->AddReference();
  // Only audio tracks are read; others keep their boxes alone.
  if (track->m_type != TYPE_AUDIO) return track;

  const AP4_StsdAtom* stsd = dynamic_cast<AP4_StsdAtom*>(trak->FindChild("mdia/minf/stbl/stsd"));
  const AP4_ContainerAtom* stbl = dynamic_cast<AP4_ContainerAtom*>(trak->FindChild("mdia/minf/stbl"));
  // From here on a failure still returns the track, with its ids and time scale but no table, so
  // it counts 0 samples.
  if (!stsd || !stbl) return track;
  std::vector<AP4_SoundPacking> packings;
  for (size_t i = 0; i < stsd->GetSampleEntryCount(); ++i) {
    AP4_Atom* entry = stsd->GetSampleEntry(i);
    std::unique_ptr<AP4_SampleDescription> description = AP4_MakeSampleDescription(entry);
    // Skipping the entry instead would shift the later descriptions, and samples refer to them by
    // index.
    if (!description) return track;
    track->m_descriptions.push_back(std::move(description));
    // Pushed in step with m_descriptions, so both hold one element per sample entry.
    packings.push_back(soundPacking(entry));
  }
  track->m_table = AP4_SampleTable::Create(*stbl, track->m_descriptions.size(), &packings);
  return track;
}

AP4_Track::~AP4_Track() {
  m_table.reset();
  if (m_stream) m_stream->Release();
}

AP4_SampleDescription* AP4_Track::GetSampleDescription(size_t index) const {
  return index < m_descriptions.size() ? m_descriptions[index].get() : nullptr;
}

uint32_t AP4_Track::GetSampleCount() const { return m_table ? m_table->GetSampleCount() : 0; }

AP4_Result AP4_Track::GetSample(uint32_t index, AP4_Sample& sample) {
  return m_table ? m_table->GetSample(index, sample) : AP4_ERROR_OUT_OF_RANGE;
}

AP4_Result AP4_Track::ReadSample(uint32_t index, AP4_Sample& sample, AP4_DataBuffer& data) {
  AP4_Result result = GetSample(index, sample);
  if (AP4_FAILED(result)) return result;
  // The test below subtracts the offset only once it is known not to exceed the size, so nothing
  // wraps: with 1000 bytes and offset 900, a sample of 100 passes and one of 101 fails.
  uint64_t size = 0;
  result = m_stream->GetSize(size);
  if (AP4_FAILED(result)) return result;
  // The bytes must lie in the source: a cut file ends at its last whole
  // sample.
  if (sample.GetSize() > kMaxSampleSize || sample.GetOffset() > size ||
      sample.GetSize() > size - sample.GetOffset())
    return AP4_ERROR_OUT_OF_RANGE;
  result = data.SetDataSize(sample.GetSize());
  if (AP4_FAILED(result)) return result;
  result = m_stream->Seek(sample.GetOffset());
  if (AP4_SUCCEEDED(result)) result = m_stream->Read(data.UseData(), sample.GetSize());
  // Leaves the buffer empty rather than sized for bytes that were not all read.
  if (AP4_FAILED(result)) data.SetDataSize(0);
  return result;
}

AP4_Result AP4_Track::GetSampleIndexForTimeStamp(uint64_t ts, uint32_t& index) const {
  return m_table ? m_table->GetSampleIndexForTimeStamp(ts, index) : AP4_ERROR_OUT_OF_RANGE;
}

uint32_t AP4_Track::GetNearestSyncSampleIndex(uint32_t index) const {
  // Without a table the index comes back unchanged, as this call has no error to report.
  return m_table ? m_table->GetNearestSyncSampleIndex(index) : index;
}
