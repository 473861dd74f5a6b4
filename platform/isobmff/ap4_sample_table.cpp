// Sample tables: the boxes read and checked against each other, then either
// the file's samples as listed, or, for sound tracks counted frame by frame,
// packets of frames within each chunk.
#include "platform/isobmff/ap4_sample_table.h"

#include <algorithm>
#include <new>

#include "platform/readers/byte_reader.h"

namespace {

// Turns the boxes of a sample table into an index that answers where a sample lies, how long it is
// and when it plays. The boxes are first copied into plain tables, with counts checked against the
// bytes present; those tables are then folded into runs sorted by first sample, so that lookups
// are binary searches. Two forms share that front end: one returns samples as listed, the other
// groups single PCM frames into packets. The packet form is tried first where it applies, and the
// listed form takes over if it can't be built.
struct ChunkEntry {
  uint32_t firstChunk;  // 1-based
  uint32_t samplesPerChunk;
  uint32_t descriptionIndex;  // 1-based
};

// Run-length coded: `count` samples in a row, each lasting `delta` ticks of the media time scale.
struct TimeEntry {
  uint32_t count;
  uint32_t delta;
};

struct OffsetEntry {
  uint32_t count;
  int32_t offset;
};

// The tables as the boxes hold them; every count was bounded by its box's
// bytes before anything was allocated.
struct Tables {
  uint32_t sampleCount = 0;
  // When this is not 0 it is the size of every sample and `sizes` stays empty, so readers must
  // test it before indexing.
  uint32_t constantSize = 0;
  std::vector<uint32_t> sizes;  // when constantSize is 0
  std::vector<uint64_t> chunkOffsets;
  std::vector<ChunkEntry> chunks;
  std::vector<TimeEntry> times;
  std::vector<OffsetEntry> offsets;
  // Tells a missing table, where every sample is a sync sample, from an empty one, where none is.
  bool hasSyncTable = false;
  std::vector<uint32_t> syncSamples;  // 0-based
};

ByteReader payloadOf(const AP4_Atom* atom) {
  return ByteReader(atom->GetPayload(), atom->GetPayloadSize());
}

// The entry count of a table box whose entries take `entryBytes` each,
// held against its bytes.
bool readCount(ByteReader& r, size_t entryBytes, uint32_t* count) {
  r.skip(4);  // version and flags
  *count = r.be32();
  // Dividing the bytes left avoids the overflow a multiplication could bring: with 100 bytes left
  // and 12-byte entries, at most 8 are accepted.
  return r.ok() && *count <= r.remaining() / entryBytes;
}

// Turns a failed allocation into false, so that a large table fails the parse instead of throwing.
// After it succeeds, up to `n` elements can be appended without allocating again.
template <class T>
bool reserve(std::vector<T>* v, size_t n) {
  try {
    v->reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool readSizes(const AP4_ContainerAtom& stbl, Tables* t) {
  if (const AP4_Atom* stsz = stbl.GetChild(fourCC("stsz"), 0)) {
    ByteReader r = payloadOf(stsz);
    r.skip(4);
    t->constantSize = r.be32();
    t->sampleCount = r.be32();
    if (!r.ok()) return false;
    // A constant size has no list behind it, so nothing more is read or allocated.
    if (t->constantSize != 0) return true;
    if (t->sampleCount > r.remaining() / 4 || !reserve(&t->sizes, t->sampleCount)) return false;
    for (uint32_t i = 0; i < t->sampleCount; ++i) t->sizes.push_back(r.be32());
    return r.ok();
  }
  if (const AP4_Atom* stz2 = stbl.GetChild(fourCC("stz2"), 0)) {
    ByteReader r = payloadOf(stz2);
    // Version and flags take 4 bytes, and 3 reserved bytes precede the field size.
    r.skip(7);
    const uint8_t fieldSize = r.u8();
    t->sampleCount = r.be32();
    if (!r.ok() || (fieldSize != 4 && fieldSize != 8 && fieldSize != 16)) return false;
    // Rounded up to whole bytes: 5 samples of 4 bits make 20 bits, and (20 + 7) / 8 gives 3. The
    // 64-bit product can't wrap.
    const uint64_t bytes = (static_cast<uint64_t>(t->sampleCount) * fieldSize + 7) / 8;
    if (bytes > r.remaining() || !reserve(&t->sizes, t->sampleCount)) return false;
    for (uint32_t i = 0; i < t->sampleCount; ++i) {
      if (fieldSize == 4) {
        // Two samples share a byte, the high half first. Peeking leaves the byte in place for the
        // second one; it is passed after the odd sample, or after the last one when the count is
        // odd.
        const uint8_t b = r.peek8();
        t->sizes.push_back(i % 2 == 0 ? b >> 4 : b & 0x0F);
        if (i % 2 == 1 || i + 1 == t->sampleCount) r.skip(1);
      } else {
        t->sizes.push_back(fieldSize == 8 ? r.u8() : r.be16());
      }
    }
    return r.ok();
  }
  return false;
}

bool readChunkOffsets(const AP4_ContainerAtom& stbl, Tables* t) {
  const AP4_Atom* stco = stbl.GetChild(fourCC("stco"), 0);
  const AP4_Atom* co64 = stco ? nullptr : stbl.GetChild(fourCC("co64"), 0);
  // Not an error yet, since a track without samples needs no chunks. With samples, makeChunkRuns()
  // later fails on the empty list.
  if (!stco && !co64) return true;
  ByteReader r = payloadOf(stco ? stco : co64);
  uint32_t count;
  if (!readCount(r, stco ? 4 : 8, &count) || !reserve(&t->chunkOffsets, count)) return false;
  for (uint32_t i = 0; i < count; ++i) t->chunkOffsets.push_back(stco ? r.be32() : r.be64());
  return r.ok();
}

bool readSampleToChunk(const AP4_ContainerAtom& stbl, Tables* t) {
  const AP4_Atom* stsc = stbl.GetChild(fourCC("stsc"), 0);
  if (!stsc) return true;
  ByteReader r = payloadOf(stsc);
  uint32_t count;
  if (!readCount(r, 12, &count) || !reserve(&t->chunks, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkEntry e;
    e.firstChunk = r.be32();
    e.samplesPerChunk = r.be32();
    e.descriptionIndex = r.be32();
    t->chunks.push_back(e);
  }
  return r.ok();
}

bool readTimes(const AP4_ContainerAtom& stbl, Tables* t) {
  const AP4_Atom* stts = stbl.GetChild(fourCC("stts"), 0);
  // Missing times pass here too; the listed form rejects them once it finds samples that no entry
  // covers.
  if (!stts) return true;
  ByteReader r = payloadOf(stts);
  uint32_t count;
  if (!readCount(r, 8, &count) || !reserve(&t->times, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TimeEntry e;
    e.count = r.be32();
    e.delta = r.be32();
    t->times.push_back(e);
  }
  return r.ok();
}

bool readCompositionOffsets(const AP4_ContainerAtom& stbl, Tables* t) {
  const AP4_Atom* ctts = stbl.GetChild(fourCC("ctts"), 0);
  if (!ctts) return true;
  ByteReader r = payloadOf(ctts);
  uint32_t count;
  if (!readCount(r, 8, &count) || !reserve(&t->offsets, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    OffsetEntry e;
    e.count = r.be32();
    // Signed in version 1; version 0 offsets from 2^31 up are taken as the
    // negative offsets their writers meant.
    e.offset = static_cast<int32_t>(r.be32());
    t->offsets.push_back(e);
  }
  return r.ok();
}

bool readSyncSamples(const AP4_ContainerAtom& stbl, Tables* t) {
  const AP4_Atom* stss = stbl.GetChild(fourCC("stss"), 0);
  if (!stss) return true;
  // Set before the entries are read, so a table with no entries still counts as present.
  t->hasSyncTable = true;
  ByteReader r = payloadOf(stss);
  uint32_t count;
  if (!readCount(r, 4, &count) || !reserve(&t->syncSamples, count)) return false;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t number = r.be32();
    // 1-based, ascending, naming existing samples.
    if (number <= previous || number > t->sampleCount) return false;
    t->syncSamples.push_back(number - 1);
    previous = number;
  }
  return r.ok();
}

bool readTables(const AP4_ContainerAtom& stbl, Tables* t) {
  // The sizes come first because readSyncSamples() checks its numbers against the sample count
  // they set. The chain stops at the first failure.
  return readSizes(stbl, t) && readChunkOffsets(stbl, t) && readSampleToChunk(stbl, t) &&
         readTimes(stbl, t) && readCompositionOffsets(stbl, t) && readSyncSamples(stbl, t);
}

// A run of chunks with the same number of samples and the same description.
struct ChunkRun {
  uint32_t firstChunk;  // 0-based
  uint32_t chunkCount;
  uint32_t samplesPerChunk;
  uint32_t descriptionIndex;  // 0-based
  uint64_t firstSample;
};

// The runs of the sample-to-chunk table, covering `sampleCount` samples
// (runs past them are dropped); false when an entry names a chunk or a
// description that does not exist, or the chunks hold fewer samples.
bool makeChunkRuns(const Tables& t, uint64_t sampleCount, size_t descriptionCount,
                   std::vector<ChunkRun>* runs) {
  const uint64_t chunkCount = t.chunkOffsets.size();
  uint64_t covered = 0;
  // Entries after the samples are covered are not checked, so leftovers at the end of a table
  // don't reject the track.
  for (size_t i = 0; i < t.chunks.size() && covered < sampleCount; ++i) {
    const ChunkEntry& e = t.chunks[i];
    if (e.firstChunk == 0 || e.firstChunk > chunkCount) return false;
    if (i > 0 && e.firstChunk <= t.chunks[i - 1].firstChunk) return false;
    if (e.descriptionIndex == 0 || e.descriptionIndex > descriptionCount) return false;
    // An entry holds up to the chunk before the next entry, and the last one through the final
    // chunk. With 10 chunks and entries starting at 1 and 4, the runs have 3 and 7 chunks.
    const uint64_t end = i + 1 < t.chunks.size() ? t.chunks[i + 1].firstChunk : chunkCount + 1;
    if (end <= e.firstChunk || end > chunkCount + 1) return false;
    ChunkRun run;
    run.firstChunk = e.firstChunk - 1;
    run.chunkCount = static_cast<uint32_t>(end - e.firstChunk);
    run.samplesPerChunk = e.samplesPerChunk;
    run.descriptionIndex = e.descriptionIndex - 1;
    run.firstSample = covered;
    // A run without samples would share its first sample with the next one and later be a divisor
    // of 0. Its chunks are passed over.
    if (run.samplesPerChunk == 0) continue;
    covered += static_cast<uint64_t>(run.chunkCount) * run.samplesPerChunk;
    runs->push_back(run);
  }
  return covered >= sampleCount;
}

// The run that holds sample `index`.
template <class Run>
size_t findRun(const std::vector<Run>& runs, uint64_t index) {
  auto it = std::upper_bound(runs.begin(), runs.end(), index,
                             [](uint64_t i, const Run& run) { return i < run.firstSample; });
  // The search finds the first run starting after `index`, so the one before it holds it. The runs
  // must not be empty, must ascend by `firstSample`, and the first must start at or before
  // `index`, or the subtraction wraps.
  return static_cast<size_t>(it - runs.begin()) - 1;
}

// The file's samples as the tables list them.
class IsoSampleTable : public AP4_SampleTable {
 public:
  struct TimeRun {
    uint64_t firstSample;
    uint64_t firstDts;
    uint32_t count;
    uint32_t delta;
  };
  struct OffsetRun {
    uint64_t firstSample;
    int32_t offset;
  };

  // False when the tables contradict each other.
  bool init(Tables& t, size_t descriptionCount) {
    // Must run before the swaps below, which empty the tables it reads. A track without samples is
    // accepted whatever its chunk table says.
    if (t.sampleCount > 0 && !makeChunkRuns(t, t.sampleCount, descriptionCount, &m_chunkRuns))
      return false;
    m_sampleCount = t.sampleCount;
    m_constantSize = t.constantSize;
    m_sizes.swap(t.sizes);
    m_chunkOffsets.swap(t.chunkOffsets);
    m_hasSyncTable = t.hasSyncTable;
    m_syncSamples.swap(t.syncSamples);
    if (m_sampleCount == 0) return true;

    uint64_t sample = 0, dts = 0;
    for (const TimeEntry& e : t.times) {
      if (sample >= m_sampleCount) break;
      // The last entry is cut to the samples that exist, so surplus counts don't push the end time
      // out.
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(e.count, m_sampleCount - sample));
      if (count == 0) continue;
      m_timeRuns.push_back(TimeRun{sample, dts, count, e.delta});
      // Fewer than 2^32 samples of durations under 2^32: no sum wraps.
      dts += static_cast<uint64_t>(count) * e.delta;
      sample += count;
    }
    // Every sample must have a duration; this is also what lets GetSample() search the time runs
    // without a miss.
    if (sample < m_sampleCount) return false;
    m_endDts = dts;

    // Samples the composition table does not reach present at their
    // decoding time.
    sample = 0;
    for (const OffsetEntry& e : t.offsets) {
      if (sample >= m_sampleCount) break;
      if (e.count == 0) continue;
      m_offsetRuns.push_back(OffsetRun{sample, e.offset});
      sample += e.count;
    }
    // Closes the table with a run of offset 0. Without it, the last listed offset would carry on
    // to the end of the track.
    if (!m_offsetRuns.empty() && sample < m_sampleCount)
      m_offsetRuns.push_back(OffsetRun{sample, 0});
    return true;
  }

  uint32_t GetSampleCount() const override { return m_sampleCount; }

  AP4_Result GetSample(uint32_t index, AP4_Sample& sample) override {
    if (index >= m_sampleCount) return AP4_ERROR_OUT_OF_RANGE;
    const ChunkRun& run = m_chunkRuns[findRun(m_chunkRuns, index)];
    const uint64_t inRun = index - run.firstSample;
    const uint32_t chunk = run.firstChunk + static_cast<uint32_t>(inRun / run.samplesPerChunk);
    // For a run starting at sample 0 and chunk 0 with 3 samples per chunk, index 7 gives chunk 7 /
    // 3 = 2, and 7 - 7 % 3 = 6 as that chunk's first sample.
    const uint64_t chunkFirst = index - inRun % run.samplesPerChunk;

    uint64_t offset;
    if (m_constantSize) {
      // Samples of one size need no summing: the offset is the number of samples before this one
      // in the chunk times the size.
      if (__builtin_mul_overflow(index - chunkFirst, static_cast<uint64_t>(m_constantSize), &offset))
        return AP4_ERROR_INVALID_FORMAT;
    } else {
      // Sequential reading goes on from the last sample of the same chunk.
      uint64_t from = chunkFirst;
      offset = 0;
      // A step backwards or into another chunk makes the cursor useless, and the sum starts over
      // at the chunk's first sample. Reading forward adds just the sizes since the last lookup.
      if (m_cursorValid && m_cursorChunk == chunk && m_cursorSample <= index) {
        from = m_cursorSample;
        offset = m_cursorOffset;
      }
      for (uint64_t i = from; i < index; ++i) offset += m_sizes[static_cast<size_t>(i)];
      m_cursorValid = true;
      m_cursorChunk = chunk;
      m_cursorSample = index;
      m_cursorOffset = offset;
    }
    // Up to here the offset counts from the chunk's start; the chunk's own position makes it a
    // file offset.
    if (__builtin_add_overflow(offset, m_chunkOffsets[chunk], &offset)) return AP4_ERROR_INVALID_FORMAT;

    const TimeRun& time = m_timeRuns[findRun(m_timeRuns, index)];
    const uint64_t dts = time.firstDts + (index - time.firstSample) * time.delta;
    int32_t ctsDelta = 0;
    if (!m_offsetRuns.empty() && index >= m_offsetRuns.front().firstSample)
      ctsDelta = m_offsetRuns[findRun(m_offsetRuns, index)].offset;
    const uint32_t size = m_constantSize ? m_constantSize : m_sizes[index];
    sample = AP4_Sample(offset, size, time.delta, run.descriptionIndex, dts, ctsDelta, isSync(index));
    return AP4_SUCCESS;
  }

  AP4_Result GetSampleIndexForTimeStamp(uint64_t ts, uint32_t& index) const override {
    // The end time is exclusive. This test also guarantees that the search below finds a run, as
    // the first one starts at 0.
    if (m_timeRuns.empty() || ts >= m_endDts) return AP4_ERROR_OUT_OF_RANGE;
    auto it = std::upper_bound(m_timeRuns.begin(), m_timeRuns.end(), ts,
                               [](uint64_t t, const TimeRun& run) { return t < run.firstDts; });
    const TimeRun& run = *(it - 1);
    // A run with delta 0 starts where the next run or the track ends, so the search lands beyond
    // it; the test keeps the division defined in any case.
    const uint64_t step = run.delta ? (ts - run.firstDts) / run.delta : 0;
    // With 4 samples of 1024 ticks from time 0, a time of 2500 gives step 2, the sample covering
    // 2048 to 3071.
    index = static_cast<uint32_t>(run.firstSample + std::min<uint64_t>(step, run.count - 1));
    return AP4_SUCCESS;
  }

  uint32_t GetNearestSyncSampleIndex(uint32_t index) const override {
    if (!m_hasSyncTable) return index;
    auto it = std::upper_bound(m_syncSamples.begin(), m_syncSamples.end(), index);
    // The last sync sample at or before `index`; when there is none, the track's first sample.
    return it == m_syncSamples.begin() ? 0 : *(it - 1);
  }

 private:
  bool isSync(uint32_t index) const {
    return !m_hasSyncTable || std::binary_search(m_syncSamples.begin(), m_syncSamples.end(), index);
  }

  uint32_t m_sampleCount = 0;
  uint32_t m_constantSize = 0;
  std::vector<uint32_t> m_sizes;
  std::vector<uint64_t> m_chunkOffsets;
  std::vector<ChunkRun> m_chunkRuns;
  std::vector<TimeRun> m_timeRuns;
  uint64_t m_endDts = 0;
  std::vector<OffsetRun> m_offsetRuns;
  bool m_hasSyncTable = false;
  std::vector<uint32_t> m_syncSamples;
  // The offset within its chunk of the last sample looked up.
  bool m_cursorValid = false;
  // GetSample() changes the cursor, so lookups on one table must not run at the same time. A
  // cursor on the same chunk is never before that chunk's first sample.
  uint32_t m_cursorChunk = 0;
  uint64_t m_cursorSample = 0;
  uint64_t m_cursorOffset = 0;
};

// A sound track whose tables count PCM frames: each chunk's frames become
// packets, every packet of a chunk but its last one the same.
class SoundPacketTable : public AP4_SampleTable {
 public:
  // `firstSample` counts packets and `firstFrame` counts frames. findRun() relies on the first
  // name, and both ascend strictly because each stored chunk has at least one frame.
  struct ChunkPackets {
    uint64_t firstSample;  // the chunk's first packet
    uint64_t firstFrame;
    uint64_t offset;
    uint32_t packets;
    uint32_t framesPerPacket;
    uint32_t bytesPerPacket;
    uint32_t lastFrames;
    uint32_t lastBytes;
    uint32_t descriptionIndex;
  };

  bool init(const Tables& t, size_t descriptionCount, const std::vector<AP4_SoundPacking>& packings) {
    std::vector<ChunkRun> runs;
    const uint64_t frames = t.sampleCount;
    if (frames == 0) return true;
    if (!makeChunkRuns(t, frames, descriptionCount, &runs)) return false;
    uint64_t timed = 0;
    // The deltas were checked to be 1 before this class is used, so the counts add up to the
    // frames that have a time, and a frame's number is its decoding time.
    for (const TimeEntry& e : t.times) timed += e.count;
    if (timed < frames) return false;
    // The runs name each chunk at most once, so one slot per chunk offset is enough and the
    // appends below don't allocate.
    if (!reserve(&m_chunks, t.chunkOffsets.size())) return false;
    uint64_t frame = 0, packet = 0;
    for (const ChunkRun& run : runs) {
      // In range because the caller checks that there is a packing for each description, and the
      // runs accept no other index.
      const AP4_SoundPacking& packing = packings[run.descriptionIndex];
      for (uint32_t c = 0; c < run.chunkCount && frame < frames; ++c) {
        // The last chunk used may hold fewer frames than its run says, and packets must not reach
        // past the track's end.
        const uint64_t chunkFrames = std::min<uint64_t>(run.samplesPerChunk, frames - frame);
        ChunkPackets chunk;
        chunk.firstSample = packet;
        chunk.firstFrame = frame;
        chunk.offset = t.chunkOffsets[run.firstChunk + c];
        chunk.descriptionIndex = run.descriptionIndex;
        if (!layOut(packing, t.constantSize, chunkFrames, &chunk)) return false;
        m_chunks.push_back(chunk);
        frame += chunkFrames;
        packet += chunk.packets;
      }
    }
    // Samples are numbered in 32 bits, so a larger total can't be addressed.
    if (packet > 0xFFFFFFFFu) return false;
    m_sampleCount = static_cast<uint32_t>(packet);
    m_endFrame = frame;
    return true;
  }

  uint32_t GetSampleCount() const override { return m_sampleCount; }

  AP4_Result GetSample(uint32_t index, AP4_Sample& sample) override {
    if (index >= m_sampleCount) return AP4_ERROR_OUT_OF_RANGE;
    const ChunkPackets& chunk = m_chunks[findRun(m_chunks, index)];
    const uint32_t inChunk = static_cast<uint32_t>(index - chunk.firstSample);
    // The last packet has its own size and duration; the others share the chunk's, which is why an
    // offset is a plain multiple.
    const bool last = inChunk + 1 == chunk.packets;
    uint64_t offset;
    if (__builtin_add_overflow(chunk.offset, static_cast<uint64_t>(inChunk) * chunk.bytesPerPacket, &offset))
      return AP4_ERROR_INVALID_FORMAT;
    sample = AP4_Sample(offset, last ? chunk.lastBytes : chunk.bytesPerPacket,
                        last ? chunk.lastFrames : chunk.framesPerPacket, chunk.descriptionIndex,
                        chunk.firstFrame + static_cast<uint64_t>(inChunk) * chunk.framesPerPacket, 0,
                        true);
    return AP4_SUCCESS;
  }

  AP4_Result GetSampleIndexForTimeStamp(uint64_t ts, uint32_t& index) const override {
    // With no frames the end is 0, so each time is refused before the empty chunk list is
    // searched.
    if (ts >= m_endFrame) return AP4_ERROR_OUT_OF_RANGE;
    auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), ts,
                               [](uint64_t t, const ChunkPackets& c) { return t < c.firstFrame; });
    const ChunkPackets& chunk = *(it - 1);
    const uint64_t step = (ts - chunk.firstFrame) / chunk.framesPerPacket;
    index = static_cast<uint32_t>(chunk.firstSample + std::min<uint64_t>(step, chunk.packets - 1));
    return AP4_SUCCESS;
  }

  uint32_t GetNearestSyncSampleIndex(uint32_t index) const override { return index; }

 private:
  // The packets of a chunk of `frames` frames. Compressed packets are whole
  // blocks, the last one too; PCM packets hold their frames.
  static bool layOut(const AP4_SoundPacking& packing, uint32_t tableSize, uint64_t frames,
                     ChunkPackets* chunk) {
    uint64_t perPacket, packetBytes, lastBytes;
    // More than one frame per packet means compressed blocks, which can't be split and must have a
    // known size. Otherwise a packet is any number of whole frames, and the size of one frame is
    // worked out.
    if (packing.framesPerPacket > 1) {
      if (packing.bytesPerPacket == 0) return false;
      perPacket = packing.framesPerPacket;
      packetBytes = packing.bytesPerPacket;
    } else {
      uint64_t frameBytes = packing.bytesPerPacket;
      // Without a size in the packing, the table's constant size is the frame size. A table size
      // of 1 gives way to the packing's larger frame size, if it has one.
      if (frameBytes == 0)
        frameBytes = tableSize == 1 && packing.bytesPerFrame > 1 ? packing.bytesPerFrame : tableSize;
      perPacket = kFramesPerPcmSample;
      packetBytes = perPacket * frameBytes;
    }
    // Rounded up, so a remainder gets its own packet: 20 frames at 6 per packet make 25 / 6 = 4
    // packets, and the last has 20 - 3 * 6 = 2 frames. `frames` must not be 0, or the line below
    // wraps.
    const uint64_t packets = (frames + perPacket - 1) / perPacket;
    const uint64_t lastFrames = frames - (packets - 1) * perPacket;
    if (packing.framesPerPacket > 1)
      lastBytes = packetBytes;
    else
      lastBytes = packetBytes / perPacket * lastFrames;
    // `lastBytes` needs no test, since it is at most `packetBytes`.
    if (packetBytes > 0xFFFFFFFFu || packets > 0xFFFFFFFFu) return false;
    chunk->packets = static_cast<uint32_t>(packets);
    // A chunk shorter than one packet has a single packet with just its frames, which keeps this
    // from claiming more than the chunk holds.
    chunk->framesPerPacket = static_cast<uint32_t>(std::min<uint64_t>(perPacket, frames));
    chunk->bytesPerPacket = static_cast<uint32_t>(packetBytes);
    chunk->lastFrames = static_cast<uint32_t>(lastFrames);
    chunk->lastBytes = static_cast<uint32_t>(lastBytes);
    return true;
  }

  std::vector<ChunkPackets> m_chunks;
  uint32_t m_sampleCount = 0;
  uint64_t m_endFrame = 0;
};

// Whether a sound track's tables count one PCM frame per sample.
bool countsFrames(const Tables& t) {
  // Listed sizes or composition offsets belong to real samples, which must not be regrouped.
  // Without times nothing shows that a sample lasts one tick.
  if (t.constantSize == 0 || !t.offsets.empty() || t.times.empty()) return false;
  for (const TimeEntry& e : t.times)
    if (e.count != 0 && e.delta != 1) return false;
  return true;
}

}  // namespace

std::unique_ptr<AP4_SampleTable> AP4_SampleTable::Create(
    const AP4_ContainerAtom& stbl, size_t descriptionCount,
    const std::vector<AP4_SoundPacking>* packings) {
  Tables tables;
  if (!readTables(stbl, &tables)) return nullptr;
  if (packings && packings->size() >= descriptionCount && countsFrames(tables)) {
    // Without a packing that fits, the samples are read as listed.
    std::unique_ptr<SoundPacketTable> table(new (std::nothrow) SoundPacketTable);
    // This init() leaves the tables unchanged, so after a failure the listed form can still use
    // them.
    if (table && table->init(tables, descriptionCount, *packings)) return table;
  }
  std::unique_ptr<IsoSampleTable> table(new (std::nothrow) IsoSampleTable);
  // Here the larger tables are swapped out instead of copied, so `tables` must not be used after
  // this call.
  if (!table || !table->init(tables, descriptionCount)) return nullptr;
  return table;
}
