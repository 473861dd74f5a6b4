// A container over bytes without a graph: the host's source over a memory
// buffer or a file (with its short reads, failures at a byte and simulated
// download), handed to a container as a splitter would hand it; reading
// every packet; and the bounded robustness run of open, tracks, reads and
// seeks to absurd times.
//
//   aktest::ContainerUnderTest<CAACContainer> c(bytes);     // or (path)
//   ASSERT_TRUE(c->open());
//   const TrackList tracks = aktest::tracksOf(*c);
//   c->seek(0);
//   const MediaPacketList packets = aktest::readAllPackets(*c);
//   aktest::packetBytes(*packets.front());   // the payload
//
//   aktest::SourceSetup setup;
//   setup.faults.maxReadBytes = 3;           // or failAtByte, downloadInitial
//   aktest::ContainerUnderTest<CAACContainer> damaged(bytes, setup);
//   const aktest::DriveResult r = aktest::driveContainer(*damaged, aktest::DriveOptions());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "host/testhost/source_filter.h"
#include "platform/com_ptr.h"
#include "tests/support/byte_writer.h"
#include "tests/support/mutations.h"

namespace aktest {

// How the host source behaves: its fault injections, and a simulated
// download with `downloadInitial` bytes there at once (-1: none; all of
// them: the download interface is offered over a file already whole),
// the rest arriving by `downloadStep` bytes every `downloadIntervalMs` on
// a thread of its own (no thread for step 0).
struct SourceSetup {
  host::SourceFaults faults;
  LONGLONG downloadInitial = -1;
  LONGLONG downloadStep = 0;
  DWORD downloadIntervalMs = 2;
};
// The download akdecode --download simulates for a file of `length`
// bytes: 64 KiB (at most half) at once, the rest in 200 steps 5 ms apart.
SourceSetup akdecodeDownload(LONGLONG length);

// Short reads and failing bytes now and then, as the robustness suites
// inject them: each 5% of the time.
host::SourceFaults someFaults(Rng& rng, size_t inputSize);

// The host's source over bytes or a file, holding one reference on it and
// the container input a splitter's input pin would hand over.
class ByteSource {
 public:
  explicit ByteSource(const Bytes& bytes, const SourceSetup& setup = SourceSetup());
  // Over the file at `path`; ok() is false when it cannot be opened.
  explicit ByteSource(const std::string& path, const SourceSetup& setup = SourceSetup());
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  bool ok() const { return m_input.reader.get() != nullptr; }
  host::CSourceFilter* filter() const { return m_filter.get(); }
  IAsyncReader* reader() const { return m_input.reader.get(); }
  // What a container's constructor takes: the reader, the byte stream, the
  // download interface when a download is simulated, and the length.
  const ContainerInput& input() const { return m_input; }

 private:
  void setUp(const SourceSetup& setup);
  CComPtr<host::CSourceFilter> m_filter;
  ContainerInput m_input;  // released before the filter
};

// A container of type C over a ByteSource, made as its splitter makes it;
// the container goes before the source.
template <class C>
class ContainerUnderTest {
 public:
  explicit ContainerUnderTest(const Bytes& bytes, const SourceSetup& setup = SourceSetup())
      : m_source(bytes, setup) {
    make();
  }
  explicit ContainerUnderTest(const std::string& path, const SourceSetup& setup = SourceSetup())
      : m_source(path, setup) {
    make();
  }
  ~ContainerUnderTest() { m_container.reset(); }

  // False when the source could not be made (a file that does not open).
  bool ok() const { return m_container != nullptr; }
  C* operator->() const { return m_container.get(); }
  C& operator*() const { return *m_container; }
  C& container() const { return *m_container; }
  ByteSource& source() { return m_source; }
  host::CSourceFilter* filter() const { return m_source.filter(); }

 private:
  void make() {
    if (m_source.ok()) m_container.reset(new C(m_source.input()));
  }
  ByteSource m_source;
  std::unique_ptr<C> m_container;
};

// The tracks getTracks gives; empty when it fails.
TrackList tracksOf(CMediaContainer& container);
// Packets from readPackets until it fails or gives none, or more than
// `limit` have come.
MediaPacketList readAllPackets(CMediaContainer& container, size_t limit = 10000000);
// A packet's payload.
Bytes packetBytes(const CMediaPacket& packet);

// Aborts the process with a message when a scope takes longer than its
// limit: a container that hangs fails its suite instead of the test run.
class WatchdogScope {
 public:
  WatchdogScope(unsigned limitMs, const std::string& what);
  ~WatchdogScope();
  WatchdogScope(const WatchdogScope&) = delete;
  WatchdogScope& operator=(const WatchdogScope&) = delete;
};

// The times a robustness run seeks to for a container of `duration`: 1,
// a third, the end and around it, a second past it, -1, a thousand hours,
// and the largest times.
std::vector<REFERENCE_TIME> absurdSeekTimes(REFERENCE_TIME duration);

struct DriveOptions {
  // Read runs stop after more than this many packets.
  size_t maxPackets = 100000;
  // Set on the container after it is made; a negative target turns
  // pre-reading off.
  REFERENCE_TIME prereadTarget = 2000000;
  // The seeks after the first run; empty: absurdSeekTimes(m_duration).
  std::vector<REFERENCE_TIME> seekTimes;
  // The whole run's limit before the watchdog aborts.
  unsigned timeLimitMs = 60000;
  std::string what = "container";
};

// The packets read after open (from seek(0)) or after one seek.
struct ReadRun {
  bool fromStart = true;
  REFERENCE_TIME seekTime = 0;
  bool seekResult = true;
  // m_duration: at seek(0) for the first run; after the first run (what
  // the seek times were taken from) for the others.
  REFERENCE_TIME duration = 0;
  MediaPacketList packets;
  // Reading stopped by the packet bound rather than by the stream's end.
  bool bounded = false;
};

struct DriveChecks {
  // After getTracks succeeds.
  std::function<void(CMediaContainer&, const TrackList&)> onTracks;
  // After every read run.
  std::function<void(const ReadRun&)> onRun;
};

struct DriveResult {
  bool opened = false;
  TrackList tracks;
  size_t packetsFromStart = 0;
  std::vector<size_t> packetsPerRun;
  bool bounded = false;  // some run hit the packet bound
};

// open, getTracks, seek(0) and a bounded read, then each seek with a
// bounded read; nothing more after a failed open.
DriveResult driveContainer(CMediaContainer& container, const DriveOptions& options,
                           const DriveChecks& checks = DriveChecks());

// The same over a fresh container of type C on `input`, the robustness
// suites' step for each mutated input.
template <class C>
DriveResult driveInput(const Bytes& input, const SourceSetup& setup, const DriveOptions& options,
                       const DriveChecks& checks = DriveChecks()) {
  ContainerUnderTest<C> container(input, setup);
  if (!container.ok()) {
    ADD_FAILURE() << options.what << ": no source over the input";
    return DriveResult();
  }
  return driveContainer(*container, options, checks);
}

}  // namespace aktest
