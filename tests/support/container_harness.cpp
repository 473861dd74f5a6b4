// Containers over the host's source without a graph, and the bounded
// robustness run.
#include "tests/support/container_harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

namespace aktest {

// Containers are opened over in-memory or file sources, with optional read faults and a simulated
// download, and driven without a filter graph. A drive opens the container, takes its tracks,
// reads from the start and then seeks to a series of awkward times, reading after each one. Packet
// limits bound the reading loops, and a single watchdog thread, armed for the length of a drive,
// aborts the process when a call hangs. Results are collected per run and handed to the caller's
// checks.
host::SourceFaults someFaults(Rng& rng, size_t inputSize) {
  host::SourceFaults faults;
  if (rng.chance(5)) faults.failAtByte = static_cast<LONGLONG>(rng.below(inputSize + 1));
  if (rng.chance(5)) faults.maxReadBytes = static_cast<ULONG>(1 + rng.below(300));
  return faults;
}

SourceSetup akdecodeDownload(LONGLONG length) {
  SourceSetup setup;
  // Short inputs start half present: 1000 bytes begin with 500 and grow by 1000 / 200 + 1 = 6
  // bytes every 5 ms. The + 1 keeps the step above zero for inputs under 200 bytes.
  setup.downloadInitial = length < 65536 ? length / 2 : 65536;
  setup.downloadStep = length / 200 + 1;
  setup.downloadIntervalMs = 5;
  return setup;
}

ByteSource::ByteSource(const Bytes& bytes, const SourceSetup& setup) {
  m_filter.Attach(host::CSourceFilter::CreateFromMemory(bytes));
  setUp(setup);
}

ByteSource::ByteSource(const std::string& path, const SourceSetup& setup) {
  m_filter.Attach(host::CSourceFilter::CreateFromFile(path));
  setUp(setup);
}

void ByteSource::setUp(const SourceSetup& setup) {
  // Without a source the input stays unset, and the destructor makes the same test.
  if (!m_filter) return;
  // The limit and the faults are in place before the download thread starts and before the input
  // can read. A negative initial size means no simulated download.
  if (setup.downloadInitial >= 0) m_filter->simulateDownload(setup.downloadInitial);
  m_filter->setFaults(setup.faults);
  if (setup.downloadInitial >= 0 && setup.downloadStep > 0)
    m_filter->startDownloadThread(setup.downloadStep, setup.downloadIntervalMs);
  // The pin is the reader; the input queries it for the host's interfaces.
  makeContainerInput(m_filter->pin(), &m_input);
}

ByteSource::~ByteSource() {
  // The growing thread is stopped while the filter it works on still exists.
  if (m_filter) m_filter->stopDownloadThread();
}

TrackList tracksOf(CMediaContainer& container) {
  TrackList tracks;
  // A failed call may have left some tracks behind; the caller gets an empty list instead.
  if (!container.getTracks(tracks)) tracks.clear();
  return tracks;
}

MediaPacketList readAllPackets(CMediaContainer& container, size_t limit) {
  MediaPacketList all;
  MediaPacketList batch;
  size_t count = 0;
  // The limit is tested between batches, so the last one may overshoot: with limit 10 and batches
  // of 4, reading stops at 12. An empty batch also ends the loop, which could otherwise spin.
  while (count <= limit && container.readPackets(batch) && !batch.empty()) {
    count += batch.size();
    // Splicing moves the packets without copying them and leaves the batch empty for the next
    // read.
    all.splice(all.end(), batch);
  }
  return all;
}

Bytes packetBytes(const CMediaPacket& packet) {
  const BYTE* data = reinterpret_cast<const BYTE*>(packet.m_data.data());
  return Bytes(data, data + packet.m_data.size());
}

namespace {

// One thread for the process, armed by each scope in turn.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog watchdog;
    return watchdog;
  }
  // There is one deadline for the process, so scopes must follow one another: arming replaces the
  // previous deadline, and disarming ends whichever is set.
  void arm(unsigned limitMs, const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    m_what = what;
    m_armed = true;
    // Wakes the thread so that it waits for the new deadline, not the old one.
    m_changed.notify_all();
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    m_changed.notify_all();
  }

 private:
  Watchdog() : m_thread([this] { watch(); }) {}
  ~Watchdog() {
    {
      // The lock is given up before the join, because the thread needs it to wake and see the stop
      // flag.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }
  void watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      if (!m_armed) {
        m_changed.wait(lock);
      } else if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
                 std::chrono::steady_clock::now() >= m_deadline) {
        std::fprintf(stderr, "watchdog: %s did not finish in time\n", m_what.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::chrono::steady_clock::time_point m_deadline;
  std::string m_what;
  bool m_armed = false;
  bool m_stop = false;
  // Declared last, so that the mutex, the condition and the flags exist before the thread uses
  // them.
  std::thread m_thread;
};

}  // namespace

WatchdogScope::WatchdogScope(unsigned limitMs, const std::string& what) {
  Watchdog::instance().arm(limitMs, what);
}

WatchdogScope::~WatchdogScope() { Watchdog::instance().disarm(); }

std::vector<REFERENCE_TIME> absurdSeekTimes(REFERENCE_TIME duration) {
  // One second past the end would overflow for durations close to the maximum, so there the time
  // is capped.
  const REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  // A duration that cannot be determined is the largest time itself.
  const REFERENCE_TIME pastEnd = duration > kMax - 10000000 ? kMax : duration + 10000000;
  return {1,
          duration / 3,
          duration - 1,
          duration,
          pastEnd,
          -1,
          3600LL * 10000000 * 1000,
          kMax - 1,
          kMax};
}

namespace {

void readRun(CMediaContainer& container, size_t maxPackets, ReadRun* run) {
  MediaPacketList batch;
  size_t count = 0;
  while (count <= maxPackets && container.readPackets(batch) && !batch.empty()) {
    count += batch.size();
    run->packets.splice(run->packets.end(), batch);
  }
  // True only when the packet limit ended the loop, not when the data ran out.
  run->bounded = count > maxPackets;
}

}  // namespace

DriveResult driveContainer(CMediaContainer& container, const DriveOptions& options,
                           const DriveChecks& checks) {
  WatchdogScope watchdog(options.timeLimitMs, options.what);
  DriveResult result;
  // Set before the container is opened, so that it already applies there.
  container.m_prereadTarget = options.prereadTarget;
  result.opened = container.open();
  if (!result.opened) return result;
  if (container.getTracks(result.tracks)) {
    if (checks.onTracks) checks.onTracks(container, result.tracks);
  } else {
    result.tracks.clear();
  }
  auto finish = [&](ReadRun& run) {
    // Counted before the check runs, since the check is handed the run itself.
    result.packetsPerRun.push_back(run.packets.size());
    result.bounded = result.bounded || run.bounded;
    if (checks.onRun) checks.onRun(run);
  };
  {
    ReadRun run;
    run.duration = container.m_duration;
    // The result is recorded but does not stop the run: packets are read even after a failed seek,
    // to exercise that state too.
    run.seekResult = container.seek(0);
    readRun(container, options.maxPackets, &run);
    result.packetsFromStart = run.packets.size();
    finish(run);
  }
  // Taken after the first run, in case reading changed it; the seek times and the later runs share
  // this one value.
  const REFERENCE_TIME duration = container.m_duration;
  const std::vector<REFERENCE_TIME> times =
      options.seekTimes.empty() ? absurdSeekTimes(duration) : options.seekTimes;
  for (REFERENCE_TIME time : times) {
    ReadRun run;
    run.fromStart = false;
    run.seekTime = time;
    run.duration = duration;
    run.seekResult = container.seek(time);
    readRun(container, options.maxPackets, &run);
    finish(run);
  }
  return result;
}

}  // namespace aktest
