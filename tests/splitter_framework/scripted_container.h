// A synthetic container for the splitter framework's tests. Its source
// starts with the magic "SCRP"; packets come from memory, either from an
// explicit list of batches or generated from the seek position, and reads,
// seeks and faults fail on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/base_splitter.h"
#include "framework/media_container.h"

namespace scripted {

struct PacketSpec {
  int streamId;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  int size;
};

struct Batch {
  bool fail = false;
  std::vector<PacketSpec> packets;
};

struct TrackSpec {
  int streamId;
  WORD formatTag;
  WORD channels;
  DWORD sampleRate;
};

// What a generated payload carries; the rest of it is filler.
struct PayloadHeader {
  int32_t seekSerial;
  int32_t streamId;
  int64_t start;  // absolute
};

// What the container does, shared with the test, which may change the
// failure switches while the splitter runs.
struct Script {
  std::vector<TrackSpec> tracks{{1, 0x00FF, 2, 44100}};
  REFERENCE_TIME duration = 100000000;  // 10 s
  // With useBatches the explicit batches are handed out in order (seeks do
  // not rewind them) and their end is the end of data; else packets are
  // generated from the seek position.
  bool useBatches = false;
  std::deque<Batch> batches;
  REFERENCE_TIME packetDuration = 5000000;  // 0.5 s
  int packetSize = 32;
  bool prereadOnSeek = false;
  bool stopAtStopPosition = true;

  std::atomic<int> failReadAt{-1};   // the n-th read (0-based) fails
  std::atomic<int> faultReadAt{-1};  // the n-th read faults (access violation)
  std::atomic<bool> faultEveryRead{false};
  std::atomic<bool> failSeek{false};
  std::atomic<bool> faultSeek{false};

  // While held, the container's seek waits (counting itself in
  // seeksWaiting) until releaseSeek.
  void holdSeek();
  void releaseSeek();
  void waitWhileSeekHeld();
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool seekHeld = false;
  std::atomic<int> seeksWaiting{0};

  std::atomic<int> reads{0};
  std::atomic<int> seeks{0};
  std::atomic<int> containersAlive{0};
  std::atomic<int> prepareSeekingCalls{0};
};

// Raises a real access violation (translated on a fault-translating thread).
void raiseAccessViolation();

class CScriptedContainer : public CMediaContainer {
 public:
  CScriptedContainer(IAsyncReader* reader, std::shared_ptr<Script> script);
  ~CScriptedContainer() override;

  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override;
  bool seek(REFERENCE_TIME t) override;
  bool readNextPackets(MediaPacketList& packets) override;

  // Makes one generated batch at the current position.
  bool generate(MediaPacketList& packets);

 private:
  IAsyncReader* m_reader;
  std::shared_ptr<Script> m_script;
  REFERENCE_TIME m_position;
  int m_serial;
};

// A splitter over the scripted container, one base output pin per track.
class CScriptedSplitter : public CBaseSplitter {
 public:
  explicit CScriptedSplitter(std::shared_ptr<Script> script);

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;

  // Whether the current generation is cancelled (a failed delivery does it
  // on a delivery thread, after the failing Receive returns).
  bool generationCanceled() const { return isCanceled(m_canceler); }

  std::shared_ptr<Script> m_script;
};

// The CLSID the scripted splitter reports.
AK_DEFINE_GUID(CLSID_ScriptedSplitter, 0x5c1e0b1a, 0x0d7e, 0x4d55, 0x9a, 0x51,
               0x21, 0x3c, 0x8e, 0x44, 0x10, 0x01);

}  // namespace scripted
