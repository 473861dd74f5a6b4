// A seeded storm of SetPositions, Pause, Run and Stop from several threads
// against a streaming splitter: no old seek's sample after a new segment,
// no deadlock, and (under the sanitizers) no race or stray access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "rig.h"

namespace {

// Four threads throw seeded random calls at one splitter while its sinks log what reaches them,
// and once they have joined, a last seek to 19 s must still play to its end. The logs are read
// only after the final Stop, so the checks see a finished record. They work by comparing the seek
// serial noted with a new segment against the serial inside the packets that follow it. A watchdog
// thread aborts the process if the threads block one another.
const REFERENCE_TIME kSecond = 10000000;
const int kThreads = 4;
const int kOperationsPerThread = 80;

// Ends the process when the storm does not finish in bounded time.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : m_thread([this, seconds] {
          // The flag is polled ten times a second, so 240 seconds make 2400 rounds, and a finished
          // test waits about 0.1 s for the join.
          for (int i = 0; i < seconds * 10 && !m_done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!m_done.load()) {
            std::fprintf(stderr, "storm did not finish: deadlock\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    m_done = true;
    m_thread.join();
  }

 private:
  // Declared before the thread, since members are built in this order and the thread reads the
  // flag at once.
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Every sample comes inside a segment, carries the serial of the seek that
// began it, and is timed against that segment's start.
void checkSegments(const std::vector<probe::Event>& events, int sink) {
  bool inSegment = false;
  int serial = -1;
  REFERENCE_TIME segmentStart = 0;
  int samples = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const probe::Event& e = events[i];
    switch (e.kind) {
      case probe::kNewSegment:
        inSegment = true;
        serial = e.payload.seekSerial;
        segmentStart = e.start;
        break;
      case probe::kBeginFlush:
      case probe::kEndFlush:
        // Both halves of a flush close the segment, so a sample needs a new segment after the
        // flush, not just its end.
        inSegment = false;
        break;
      case probe::kSample:
        ++samples;
        if (!inSegment) {
          // Prints up to eight events before the stray sample and two after it; for i = 3 that is
          // events 0 to 5.
          for (size_t j = i > 8 ? i - 8 : 0; j <= i + 2 && j < events.size(); ++j)
            std::fprintf(stderr, "%zu kind %d start %lld serial %d pstart %lld\n", j,
                         events[j].kind, (long long)events[j].start,
                         events[j].payload.seekSerial,
                         (long long)events[j].payload.start);
        }
        ASSERT_TRUE(inSegment) << "sink " << sink << " event " << i;
        ASSERT_EQ(serial, e.payload.seekSerial) << "sink " << sink << " event " << i;
        ASSERT_EQ(e.payload.start - segmentStart, e.start)
            << "sink " << sink << " event " << i;
        ASSERT_EQ(sink + 1, e.payload.streamId);
        break;
      case probe::kEndOfStream:
        break;
    }
  }
  EXPECT_GT(samples, 0) << sink;
}

TEST(SplitterStorm, SeededStateChangesAndSeeksFromSeveralThreads) {
  Watchdog watchdog(240);
  auto script = std::make_shared<scripted::Script>();
  script->tracks = {{1, 0x00FF, 2, 44100}, {2, 0x00FF, 2, 48000}};
  script->duration = 20 * kSecond;
  script->packetDuration = kSecond / 10;
  script->prereadOnSeek = true;
  rig::Rig r(script);
  ASSERT_EQ(S_OK, r.connect());
  for (probe::CProbeSink* sink : r.sinks) sink->recordSerialFrom(&script->seeks);
  ASSERT_EQ(S_OK, r.splitter->Pause());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, t] {
      // Fixed seeds, 20240 to 20243, repeat the same operations per thread; only their
      // interleaving differs between runs.
      std::mt19937 random(20240 + t);
      for (int i = 0; i < kOperationsPerThread; ++i) {
        switch (random() % 8) {
          case 0:
            r.splitter->Stop();
            break;
          case 1:
            r.splitter->Pause();
            break;
          case 2:
            r.splitter->Run(0);
            break;
          default: {
            // Five of the eight draws land here, with targets from 0 to 19.9 s in steps of 0.1 s,
            // inside the 20 s duration.
            LONGLONG current = static_cast<LONGLONG>(random() % 200) * kSecond / 10;
            r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                     nullptr, 0);
            break;
          }
        }
        if (random() % 4 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Still alive: a last seek plays to the end.
  ASSERT_EQ(S_OK, r.splitter->Stop());
  LONGLONG current = 19 * kSecond;
  ASSERT_EQ(S_OK, r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                           nullptr, 0));
  // The storm may already have played to an end, so the wait below asks for one more than each
  // sink has logged.
  std::vector<int> endsBefore;
  for (probe::CProbeSink* sink : r.sinks)
    endsBefore.push_back(sink->count(probe::kEndOfStream));
  ASSERT_EQ(S_OK, r.splitter->Pause());
  for (size_t s = 0; s < r.sinks.size(); ++s)
    ASSERT_TRUE(r.sinks[s]->waitForEndOfStream(endsBefore[s] + 1, 60000));
  ASSERT_EQ(S_OK, r.splitter->Stop());

  EXPECT_GT(script->seeks.load(), 10);
  for (size_t s = 0; s < r.sinks.size(); ++s)
    checkSegments(r.sinks[s]->events(), static_cast<int>(s));
}

}  // namespace
