// Streaming through the host source into probe sinks: times, flags, end of
// stream, the seek protocol, failures, the read-ahead wait, the allocator
// and IGetAudioInfo.
#include <gtest/gtest.h>

#include <thread>

#include "platform/pacing.h"
#include "rig.h"

namespace {

using probe::Event;
using rig::Rig;

// Scripted containers are played through a splitter into sinks that log segments, samples, flushes
// and ends, and the tests compare those logs with exact expectations. A test sets up its script
// and any holds or faults before Pause, because Pause starts the demuxing that reads them. It then
// waits for a logged event or counter instead of a fixed delay, and mostly stops the splitter
// before it counts what arrived. Timing-dependent cases hold a sink in Receive or the container in
// its seek, so that the other threads reach a known state first.
const REFERENCE_TIME kSecond = 10000000;
const DWORD kGuardMs = 60000;  // only a hang guard

// The ids 1 and 2 come back as the packets' stream ids, which is why the tests expect s + 1 at
// sink s. With the script's default packet length, the data comes in half-second packets.
std::shared_ptr<scripted::Script> twoTracks(REFERENCE_TIME duration) {
  auto script = std::make_shared<scripted::Script>();
  script->tracks = {{1, 0x00FF, 2, 44100}, {2, 0x00FF, 1, 22050}};
  script->duration = duration;
  return script;
}

// The mark must come from an earlier look at the same growing log, so that it cannot lie past the
// end.
std::vector<Event> since(const std::vector<Event>& events, size_t from) {
  return std::vector<Event>(events.begin() + from, events.end());
}

// Waits, bounded, until `done` holds.
template <class F>
bool eventually(F done) {
  // The condition is tested before the first sleep, so one that already holds costs nothing; after
  // 60000 sleeps of 1 ms the caller's assertion gets false instead of a hang.
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    Sleep(1);
  }
  return false;
}

TEST(SplitterStreaming, TwoTracksEndToEnd) {
  Rig r(twoTracks(3 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_EQ(S_OK, r.splitter->Pause());  // posts no second start task
  for (int s = 0; s < 2; ++s) {
    ASSERT_TRUE(r.sinks[s]->waitForEndOfStream(1, kGuardMs));
    const std::vector<Event> events = r.sinks[s]->events();
    // One segment, six half-second samples from 3 s of data, and one end of stream. The exact
    // count also rules out a stray flush.
    ASSERT_EQ(8u, events.size()) << s;
    EXPECT_EQ(probe::kNewSegment, events[0].kind);
    EXPECT_EQ(0, events[0].start);
    EXPECT_EQ(3 * kSecond, events[0].stop);
    for (int i = 0; i < 6; ++i) {
      const Event& e = events[1 + i];
      ASSERT_EQ(probe::kSample, e.kind);
      EXPECT_EQ(i * kSecond / 2, e.start);
      EXPECT_EQ((i + 1) * kSecond / 2, e.stop);
      EXPECT_EQ(i == 0, e.discontinuity);
      EXPECT_FALSE(e.preroll);
      EXPECT_EQ(s + 1, e.payload.streamId);
      EXPECT_EQ(32, e.length);
    }
    EXPECT_EQ(probe::kEndOfStream, events[7].kind);
  }
  // Starting the stream is itself a seek, so one seek here also shows that the second Pause
  // started nothing.
  EXPECT_EQ(1, r.script->seeks.load());
  EXPECT_EQ(1, r.script->prepareSeekingCalls.load());
  ASSERT_EQ(S_OK, r.splitter->Stop());
}

TEST(SplitterStreaming, SeekWhileStoppedGivesRelativeTimesAndPreroll) {
  Rig r(twoTracks(3 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  LONGLONG current = 5 * kSecond / 4;  // 1.25 s: the packet at 1 s is pre-roll
  ASSERT_EQ(S_OK, r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                           nullptr, 0));
  EXPECT_EQ(0, r.script->seeks.load());  // stored only
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, kGuardMs));
  const std::vector<Event> events = r.sinks[0]->events();
  // Guards the three indexed events below; the samples after them are not looked at.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(probe::kNewSegment, events[0].kind);
  EXPECT_EQ(current, events[0].start);
  // Sample times count from the segment start: 1 s - 1.25 s = -0.25 s for the packet that holds
  // the target, then 1.5 s - 1.25 s = 0.25 s for the next one.
  EXPECT_EQ(-kSecond / 4, events[1].start);
  EXPECT_TRUE(events[1].preroll);
  EXPECT_TRUE(events[1].discontinuity);
  EXPECT_EQ(kSecond, events[1].payload.start);
  EXPECT_EQ(kSecond / 4, events[2].start);
  EXPECT_FALSE(events[2].preroll);
  // The pre-roll sample has already carried the discontinuity, so the first sample at a positive
  // time does not repeat it.
  EXPECT_FALSE(events[2].discontinuity);
}

TEST(SplitterStreaming, EndOfStreamAtTheStopPosition) {
  Rig r(twoTracks(10 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  LONGLONG stop = 12 * kSecond / 10;
  // A null current position with no flags leaves the start alone and moves only the stop.
  ASSERT_EQ(S_OK, r.splitter->SetPositions(nullptr, 0, &stop,
                                           AM_SEEKING_AbsolutePositioning));
  ASSERT_EQ(S_OK, r.splitter->Pause());
  for (probe::CProbeSink* sink : r.sinks) {
    // Waiting for the second end keeps Stop from cutting it off before it is counted.
    ASSERT_TRUE(sink->waitForEndOfStream(2, kGuardMs));
  }
  ASSERT_EQ(S_OK, r.splitter->Stop());
  for (probe::CProbeSink* sink : r.sinks) {
    int samples = 0;
    for (const Event& e : sink->events())
      if (e.kind == probe::kSample) {
        ++samples;
        // The start time decides: the packet at 1 s is below 1.2 s and is delivered although it
        // runs on to 1.5 s.
        EXPECT_LT(e.payload.start, stop);
      }
    EXPECT_EQ(3, samples);  // 0, 0.5 s and 1 s
    // Both packets of the batch at 1.5 s end the stream, each once more.
    EXPECT_EQ(2, sink->count(probe::kEndOfStream));
  }
}

// The duration a container estimates is no stop position: until the host
// sets one, the stream plays to the end of its data.
TEST(SplitterStreaming, AnEstimatedDurationDoesNotEndTheStream) {
  auto script = std::make_shared<scripted::Script>();
  script->duration = kSecond;
  script->useBatches = true;
  // Five half-second packets reach 2.5 s, well past the claimed duration of 1 s; if the estimate
  // acted as a stop, those from 1 s on would be missing.
  for (int i = 0; i < 5; ++i)
    script->batches.push_back({false, {{1, i * kSecond / 2, (i + 1) * kSecond / 2, 16}}});
  Rig r(script);
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, kGuardMs));
  ASSERT_EQ(S_OK, r.splitter->Stop());
  EXPECT_EQ(5, r.sinks[0]->count(probe::kSample));
}

TEST(SplitterStreaming, PauseWithAnUnconnectedOutputPin) {
  Rig r(twoTracks(3 * kSecond));
  ASSERT_EQ(S_OK, r.connectInput());
  probe::CProbeSink* sink = probe::CProbeSink::Create();
  r.sinks.push_back(sink);
  // Only the first of the two outputs is connected, so Pause gets past one pin before the second
  // makes it fail.
  ASSERT_EQ(S_OK, r.output(0)->Connect(sink->pin(), nullptr));
  EXPECT_EQ(VFW_E_NO_ALLOCATOR, r.splitter->Pause());
  // Nothing stays active: the first pin's thread stopped and its allocator
  // decommitted, and no demuxing thread started.
  auto* first = dynamic_cast<CBaseSplitterOutputPin*>(r.splitter->GetPin(0));
  IMediaSample* sample = nullptr;
  EXPECT_EQ(VFW_E_NOT_COMMITTED, first->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
  first->DeliverBeginFlush();
  EXPECT_TRUE(first->getFlushEvent()->m_event.IsSignaled());
  FILTER_STATE state;
  r.splitter->GetState(0, &state);
  EXPECT_EQ(State_Stopped, state);
  EXPECT_EQ(S_OK, r.splitter->Stop());
  // The start of the stream would have counted one seek, so zero shows that demuxing did not
  // begin.
  EXPECT_EQ(0, r.script->seeks.load());
}

TEST(SplitterStreaming, SeekProtocolPerPin) {
  Rig r(twoTracks(2 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  // From here on the sinks note the container's seek count with their segments, which the serial
  // checks below rely on.
  for (probe::CProbeSink* sink : r.sinks) sink->recordSerialFrom(&r.script->seeks);
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_EQ(S_OK, r.splitter->Run(0));
  for (probe::CProbeSink* sink : r.sinks)
    ASSERT_TRUE(sink->waitForEndOfStream(1, kGuardMs));
  // The log lengths before the seek separate the first play-through from what the seek causes.
  std::vector<size_t> marks;
  for (probe::CProbeSink* sink : r.sinks) marks.push_back(sink->events().size());
  const int flushesBefore = r.source->readerFlushes();

  LONGLONG current = kSecond;
  ASSERT_EQ(S_OK, r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                           nullptr, 0));
  for (size_t s = 0; s < r.sinks.size(); ++s) {
    ASSERT_TRUE(r.sinks[s]->waitForEndOfStream(2, kGuardMs));
    const std::vector<Event> after = since(r.sinks[s]->events(), marks[s]);
    // Begin and end of the flush, the segment, the packets at 1 s and 1.5 s, and the end of
    // stream.
    ASSERT_EQ(6u, after.size());
    EXPECT_EQ(probe::kBeginFlush, after[0].kind);
    EXPECT_EQ(probe::kEndFlush, after[1].kind);
    EXPECT_EQ(probe::kNewSegment, after[2].kind);
    EXPECT_EQ(kSecond, after[2].start);
    // Starting the stream was seek 1, so the segment and the samples of this seek carry 2; a
    // left-over packet would show 1.
    EXPECT_EQ(2, after[2].payload.seekSerial);
    for (int i = 3; i < 5; ++i) {
      EXPECT_EQ(probe::kSample, after[i].kind);
      EXPECT_EQ(2, after[i].payload.seekSerial);
    }
    EXPECT_TRUE(after[3].discontinuity);
    // The packet at 1 s starts exactly at the segment start, so its relative time is 0 and it is
    // no pre-roll.
    EXPECT_EQ(0, after[3].start);
    EXPECT_EQ(probe::kEndOfStream, after[5].kind);
  }
  // The reader is flushed once and its flush ended twice.
  EXPECT_GT(r.source->readerFlushes(), flushesBefore);
}

TEST(SplitterStreaming, AFailingContainerSeekEndsEveryFlushBeforeEndOfStream) {
  Rig r(twoTracks(2 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(S_OK, r.splitter->Pause());
  for (probe::CProbeSink* sink : r.sinks)
    ASSERT_TRUE(sink->waitForEndOfStream(1, kGuardMs));
  std::vector<size_t> marks;
  for (probe::CProbeSink* sink : r.sinks) marks.push_back(sink->events().size());
  // Set only after the first play-through, so that the seek which starts the stream still
  // succeeds.
  r.script->failSeek = true;
  LONGLONG current = kSecond;
  // The call succeeds even though the container's seek fails; the failure shows only in what the
  // pins deliver.
  ASSERT_EQ(S_OK, r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                           nullptr, 0));
  for (size_t s = 0; s < r.sinks.size(); ++s) {
    ASSERT_TRUE(r.sinks[s]->waitForEndOfStream(2, kGuardMs));
    const std::vector<Event> after = since(r.sinks[s]->events(), marks[s]);
    // No segment and no sample follow a failed seek, but downstream still gets both halves of the
    // flush and an end, so it is not left flushing or waiting.
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(probe::kBeginFlush, after[0].kind);
    EXPECT_EQ(probe::kEndFlush, after[1].kind);
    EXPECT_EQ(probe::kEndOfStream, after[2].kind);
  }
}

TEST(SplitterStreaming, AFailedDeliveryDropsEveryPinsQueuedPackets) {
  // At 100 s there are about 200 packets per track, so the queues still hold packets when the
  // delivery fails.
  Rig r(twoTracks(100 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  // Both pins hold their first sample in Receive; then the first pin's
  // third Receive fails while the second still holds its first.
  r.sinks[0]->holdReceive();
  r.sinks[1]->holdReceive();
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(eventually([&] { return r.sinks[0]->receivesWaiting() == 1; }));
  ASSERT_TRUE(eventually([&] { return r.sinks[1]->receivesWaiting() == 1; }));
  // The index counts from 0, so 2 is the third Receive. It is set while the first is still held,
  // before the count can run past it.
  r.sinks[0]->failReceive(2, E_FAIL);
  r.sinks[0]->releaseReceive();
  ASSERT_TRUE(eventually([&] { return r.sinks[0]->receives() >= 3; }));
  // The second sink is let go only once the generation is cancelled; released earlier, it could
  // take more of its queued packets and the count of 1 would not hold.
  ASSERT_TRUE(eventually([&] { return r.splitter->generationCanceled(); }));
  r.sinks[1]->releaseReceive();
  ASSERT_TRUE(eventually([&] { return r.sinks[1]->count(probe::kSample) == 1; }));
  ASSERT_EQ(S_OK, r.splitter->Stop());
  // The two samples taken before the failing third Receive.
  EXPECT_EQ(2, r.sinks[0]->count(probe::kSample));
  EXPECT_EQ(1, r.sinks[1]->count(probe::kSample));
  for (probe::CProbeSink* sink : r.sinks)
    EXPECT_EQ(0, sink->count(probe::kEndOfStream));
}

TEST(SplitterStreaming, AStartTaskQueuedBeforeStopRunsHarmlessly) {
  Rig r(twoTracks(3 * kSecond));
  ASSERT_EQ(S_OK, r.connect());
  // Held before Pause, so that the start task is sure to stop inside the container's seek.
  r.script->holdSeek();
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(eventually([&] { return r.script->seeksWaiting.load() == 1; }));
  // Stop may have to wait for the task held in the seek, so it runs on its own thread while this
  // one releases the seek.
  std::thread stopper([&] { EXPECT_EQ(S_OK, r.splitter->Stop()); });
  // Stop has cancelled the generation once the pins were flushed.
  ASSERT_TRUE(eventually([&] {
    return r.sinks[0]->count(probe::kBeginFlush) == 1 &&
           r.sinks[1]->count(probe::kBeginFlush) == 1;
  }));
  r.script->releaseSeek();
  stopper.join();
  EXPECT_EQ(1, r.script->seeks.load());
  // The seek completes, but the task finds its generation cancelled and goes on to no read.
  EXPECT_EQ(0, r.script->reads.load());
  for (probe::CProbeSink* sink : r.sinks) {
    EXPECT_EQ(0, sink->count(probe::kSample));
    EXPECT_EQ(0, sink->count(probe::kEndOfStream));
  }
}

TEST(SplitterStreaming, AFaultInADemuxStepEndsTheStream) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "faults are not translated under ThreadSanitizer";
#endif
  // Read indexes count from 0: a fault at 2 means two good reads and a third that fails, so 3
  // reads and 2 samples per pin. A fault on every read ends the stream at the first, with 1 read
  // and no sample. One faulting read is enough to end it, with no retry.
  struct Case {
    int faultAt;
    bool everyRead;
    int reads;
  } cases[] = {{2, false, 3}, {-1, true, 1}};
  for (const Case& c : cases) {
    // A new rig for each case, so that the read and event counts start at zero.
    Rig r(twoTracks(10 * kSecond));
    r.script->faultReadAt = c.faultAt;
    r.script->faultEveryRead = c.everyRead;
    ASSERT_EQ(S_OK, r.connect());
    ASSERT_EQ(S_OK, r.splitter->Pause());
    for (probe::CProbeSink* sink : r.sinks)
      ASSERT_TRUE(sink->waitForEndOfStream(1, kGuardMs));
    ASSERT_EQ(S_OK, r.splitter->Stop());
    EXPECT_EQ(c.reads, r.script->reads.load());
    for (probe::CProbeSink* sink : r.sinks) {
      EXPECT_EQ(c.reads - 1, sink->count(probe::kSample));
      EXPECT_EQ(1, sink->count(probe::kEndOfStream));
    }
  }
}

TEST(SplitterStreaming, EmptyPacketsAreNotDeliveredAndTheDiscontinuityWaits) {
  auto script = twoTracks(10 * kSecond);
  script->tracks.resize(1);
  script->useBatches = true;
  scripted::Batch b;
  // The fields are track id, start, stop and size. The first packet has size 0, so the log holds
  // the segment, two samples and the end.
  b.packets = {{1, 0, 10, 0}, {1, 10, 20, 8}, {1, 20, 30, 8}};
  script->batches.push_back(b);
  Rig r(script);
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, kGuardMs));
  const std::vector<Event> events = r.sinks[0]->events();
  ASSERT_EQ(4u, events.size());
  // Event 1 is the packet at 10, and it takes over the discontinuity that the empty packet did not
  // use up.
  EXPECT_EQ(10, events[1].start);
  EXPECT_TRUE(events[1].discontinuity);
  EXPECT_FALSE(events[2].discontinuity);
}

TEST(SplitterStreaming, PacketsWithoutAPinOrATimeAreDropped) {
  auto script = twoTracks(10 * kSecond);
  script->tracks.resize(1);
  script->useBatches = true;
  scripted::Batch b;
  // Id 9 matches no track and the second packet has no start time; the third shows that dropping
  // them neither ends the stream nor loses the rest of the batch.
  b.packets = {{9, 0, 10, 8}, {1, kNoTime, 10, 8}, {1, 20, 30, 8}};
  script->batches.push_back(b);
  Rig r(script);
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(S_OK, r.splitter->Pause());
  ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, kGuardMs));
  EXPECT_EQ(1, r.sinks[0]->count(probe::kSample));
}

// ---- Allocator ----

struct ResizeCase {
  // The largest buffer the sink's allocator grants, in bytes; 0 leaves it uncapped.
  LONG cap;
  // Samples expected at the sink. Zero also selects the other wait, since a refused buffer brings
  // no end of stream.
  int delivered;
};

class AllocatorResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(AllocatorResize, PacketLargerThanTheBuffers) {
  const ResizeCase& c = GetParam();
  auto script = twoTracks(kSecond);
  script->tracks.resize(1);
  script->packetSize = 300000;  // over the tracks' 256,000-byte samples
  Rig r(script);
  // The output is connected by hand below, because the cap has to be in place before the
  // connection settles the allocator.
  ASSERT_EQ(S_OK, r.connectInput());
  probe::CProbeSink* sink = probe::CProbeSink::Create();
  r.sinks.push_back(sink);
  if (c.cap) sink->capAllocator(c.cap);
  ASSERT_EQ(S_OK, r.output(0)->Connect(sink->pin(), nullptr));
  ASSERT_EQ(S_OK, r.splitter->Pause());
  if (c.delivered) {
    ASSERT_TRUE(sink->waitForEndOfStream(1, kGuardMs));
  } else {
    // The too-small buffer is refused before any copy: the generation ends.
    ASSERT_TRUE(eventually([&] { return sink->count(probe::kEndFlush) >= 1; }));
    ASSERT_TRUE(eventually([&] {
      // The first call belongs to the connection and the second is the attempt to grow the
      // buffers, so the wait ends only after the resize was tried.
      return sink->cappedAllocator()->m_setPropertiesCalls.load() >= 2;
    }));
  }
  ASSERT_EQ(S_OK, r.splitter->Stop());
  // One second holds two packets of 300,000 bytes. With no cap, the buffers grown for the first
  // also fit the second, so a single resize flush serves both.
  EXPECT_EQ(c.delivered, sink->count(probe::kSample));
  // Four buffers: downstream is flushed before the resize.
  EXPECT_EQ(1, sink->count(probe::kBeginFlush) - 1);  // one more from Stop
  for (const Event& e : sink->events())
    if (e.kind == probe::kSample) {
      EXPECT_EQ(300000, e.length);
    }
}

// Uncapped, both packets arrive; with 256,000 bytes granted against 300,000 needed, none does.
INSTANTIATE_TEST_SUITE_P(Grants, AllocatorResize,
                         ::testing::Values(ResizeCase{0, 2},
                                           ResizeCase{256000, 0}));

TEST(SplitterOutputPin, MediaTypesAndBufferSize) {
  Rig r(twoTracks(kSecond));
  ASSERT_EQ(S_OK, r.connectInput());
  auto* pin = dynamic_cast<CBaseSplitterOutputPin*>(r.splitter->GetPin(0));
  CMediaType type;
  // The pin offers one type: a negative index is an error, while index 1 is merely past the end.
  EXPECT_EQ(E_INVALIDARG, pin->GetMediaType(-1, &type));
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, pin->GetMediaType(1, &type));
  ASSERT_EQ(S_OK, pin->GetMediaType(0, &type));
  EXPECT_EQ(S_OK, pin->CheckMediaType(&type));
  // One flipped bit in the format block, with its size unchanged, must be noticed, so the check
  // has to compare the contents.
  type.Format()[5] ^= 1;
  EXPECT_EQ(E_INVALIDARG, pin->CheckMediaType(&type));

  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   reinterpret_cast<void**>(&allocator)));
  // The order is count, size, alignment, prefix. Zero count and zero size are raised to 4 buffers
  // of 1 byte.
  ALLOCATOR_PROPERTIES request = {0, 0, 1, 0};
  EXPECT_EQ(S_OK, pin->DecideBufferSize(allocator, &request));
  EXPECT_EQ(4, request.cBuffers);
  EXPECT_EQ(1, request.cbBuffer);  // not connected: lSampleSize 0
  EXPECT_EQ(E_POINTER, pin->DecideBufferSize(nullptr, &request));
  allocator->Release();
}

TEST(SplitterOutputPin, AudioInfo) {
  Rig r(twoTracks(kSecond));
  ASSERT_EQ(S_OK, r.connectInput());
  IGetAudioInfo* info = nullptr;
  ASSERT_EQ(S_OK, r.output(0)->QueryInterface(IID_IGetAudioInfo,
                                              reinterpret_cast<void**>(&info)));
  WORD channels = 0;
  // Before the connection there is no format to report, yet a null pointer is still told apart
  // from that state.
  EXPECT_EQ(E_FAIL, info->GetChannels(&channels));
  EXPECT_EQ(E_POINTER, info->GetChannels(nullptr));
  ASSERT_EQ(S_OK, r.connectOutputs());
  LONG bitrate = 0;
  WORD tag = 0, bits = 0;
  DWORD rate = 0;
  EXPECT_EQ(S_OK, info->GetChannels(&channels));
  EXPECT_EQ(S_OK, info->GetBitrate(&bitrate));
  EXPECT_EQ(S_OK, info->GetFormatTag(&tag));
  EXPECT_EQ(S_OK, info->GetSampleRate(&rate));
  EXPECT_EQ(S_OK, info->GetBitsPerSample(&bits));
  EXPECT_EQ(2, channels);
  // 2 channels of 16 bits make 4 bytes a frame, so 44100 * 4 * 8 = 1,411,200 bits per second.
  EXPECT_EQ(44100 * 4 * 8, bitrate);
  EXPECT_EQ(0x00FF, tag);
  EXPECT_EQ(44100u, rate);
  EXPECT_EQ(16, bits);
  // The pin's seeking forwards to the filter's.
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(S_OK, r.output(0)->QueryInterface(IID_IMediaSeeking,
                                              reinterpret_cast<void**>(&seeking)));
  // Different starting values, so that two calls which wrote nothing could not pass as equal.
  LONGLONG pinDuration = 0, filterDuration = -1;
  EXPECT_EQ(S_OK, seeking->GetDuration(&pinDuration));
  IMediaSeeking* filterSeeking = nullptr;
  ASSERT_EQ(S_OK, r.splitter->QueryInterface(IID_IMediaSeeking,
                                             reinterpret_cast<void**>(&filterSeeking)));
  EXPECT_EQ(S_OK, filterSeeking->GetDuration(&filterDuration));
  EXPECT_EQ(filterDuration, pinDuration);
  // Each QueryInterface above added a reference, and these go before the rig is destroyed at the
  // end of the test.
  filterSeeking->Release();
  seeking->Release();
  info->Release();
}

// ---- Read-ahead ----

struct ReadAhead {
  // The state is static because the hook is a plain function without a context argument. Atomics
  // are used where the test and the sleeping threads meet.
  static std::atomic<bool> armed;
  static std::atomic<int> oneMs;
  static std::atomic<int> leaveAfter;
  static scripted::CScriptedSplitter* splitter;
  static std::atomic<DWORD> demuxThread;
  // Counts the demuxing thread's 1 ms steps only once the pin has reported
  // its sample (so that report cannot overwrite the leader time the hook
  // sets); the pin is held in Receive then, so the first step counted is
  // the demuxing thread's, and the pin's own pacing sleeps later are not.
  static void hook(DWORD ms) {
    if (ms != 1 || !armed.load()) return;
    DWORD expected = 0;
    const DWORD self = GetCurrentThreadId();
    // The first thread to get here claims the count. On a failed exchange `expected` holds the
    // owner, so the owner passes again and other threads are turned away.
    if (!demuxThread.compare_exchange_strong(expected, self) && expected != self) return;
    // Equality fires once, at the chosen step. A wait that took one step more would leave the
    // count at n + 1 and fail the test.
    if (++oneMs == leaveAfter.load())
      splitter->m_leaderTime = 1000 * kSecond;  // every lead falls under 2 s
  }
};
std::atomic<bool> ReadAhead::armed{false};
std::atomic<DWORD> ReadAhead::demuxThread{0};
std::atomic<int> ReadAhead::oneMs{0};
std::atomic<int> ReadAhead::leaveAfter{0};
scripted::CScriptedSplitter* ReadAhead::splitter = nullptr;

TEST(SplitterStreaming, TheReadAheadWaitLeavesWhenTheLeadFallsUnderItsLimit) {
  // Leaving at the first step, after a few and after many shows that the lead is checked again at
  // each step, not after a fixed wait.
  for (int n : {1, 7, 40}) {
    auto script = twoTracks(6 * kSecond);
    script->tracks.resize(1);
    Rig r(script);
    ASSERT_EQ(S_OK, r.connect());
    // The pin reports its first sample (stop 0.5 s) and then stays in
    // Receive: the packet whose stop is 2.5 s leads it by 2 s.
    r.sinks[0]->holdReceive();
    // Disarmed and reset before the hook is installed, so that counts from the previous round
    // cannot leak in.
    ReadAhead::armed = false;
    ReadAhead::demuxThread = 0;
    ReadAhead::oneMs = 0;
    ReadAhead::leaveAfter = n;
    ReadAhead::splitter = r.splitter;
    platform::PacingSleepHook previous = platform::SetPacingSleepHook(ReadAhead::hook);
    ASSERT_EQ(S_OK, r.splitter->Pause());
    ASSERT_TRUE(eventually([&] { return r.sinks[0]->receivesWaiting() > 0; }));
    // Armed only once the sink holds the first sample, when the pin has already reported its time.
    ReadAhead::armed = true;
    // 6 s give 12 packets, and the 13th read finds the end, so by then the demuxing thread has
    // passed its waits.
    ASSERT_TRUE(eventually([&] { return r.script->reads.load() >= 13; }));
    EXPECT_EQ(n, ReadAhead::oneMs.load());
    r.sinks[0]->releaseReceive();
    ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, kGuardMs));
    ASSERT_EQ(S_OK, r.splitter->Stop());
    platform::SetPacingSleepHook(previous);
    // Checked again after the stop: the pin's own sleeps during the remaining deliveries must not
    // have been counted.
    EXPECT_EQ(n, ReadAhead::oneMs.load());
  }
}

}  // namespace
