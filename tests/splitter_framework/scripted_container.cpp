// The synthetic container and splitter of the framework's tests.
#include "scripted_container.h"

#include <cstring>

namespace scripted {

// Out of the sanitizers' sight, so that the processor raises the fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) void
raiseAccessViolation() {
  // An address in the unmapped first page; volatile keeps the compiler from dropping the store.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

CScriptedContainer::CScriptedContainer(IAsyncReader* reader,
                                       std::shared_ptr<Script> script)
    : m_reader(reader), m_script(std::move(script)), m_position(0), m_serial(0) {
  // The container holds its own reference, so createContainer can release the one it got from the
  // pin.
  if (m_reader) m_reader->AddRef();
  m_script->containersAlive++;
  // Copied once, so changing the script later affects only containers made afterwards.
  m_stopAtStopPosition = m_script->stopAtStopPosition;
}

CScriptedContainer::~CScriptedContainer() {
  if (m_reader) m_reader->Release();
  m_script->containersAlive--;
}

bool CScriptedContainer::open() {
  if (!m_reader) return false;
  BYTE magic[4] = {0, 0, 0, 0};
  // A read that comes up short answers S_FALSE, which is a success code, hence the comparison with
  // S_OK.
  if (m_reader->SyncRead(0, 4, magic) != S_OK) return false;
  if (std::memcmp(magic, "SCRP", 4) != 0) return false;
  m_duration = m_script->duration;
  return true;
}

bool CScriptedContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  for (const TrackSpec& spec : m_script->tracks) {
    CAudioTrack* track = new CAudioTrack(spec.streamId);
    track->m_formatTag = spec.formatTag;
    track->m_channels = spec.channels;
    track->m_sampleRate = spec.sampleRate;
    track->m_bitsPerSample = 16;
    // Two bytes per 16-bit sample: 44100 Hz in stereo gives 176400 bytes per second and a block of
    // 4.
    track->m_avgBytesPerSec = static_cast<int>(spec.sampleRate) * spec.channels * 2;
    track->m_blockAlign = spec.channels * 2;
    track->createMediaTypes();
    tracks.push_back(track);
  }
  return !tracks.empty();
}

bool CScriptedContainer::prepareSeeking() {
  m_script->prepareSeekingCalls++;
  return false;
}

void Script::holdSeek() {
  std::lock_guard<std::mutex> lock(gateMutex);
  seekHeld = true;
}

void Script::releaseSeek() {
  std::lock_guard<std::mutex> lock(gateMutex);
  seekHeld = false;
  gateChanged.notify_all();
}

void Script::waitWhileSeekHeld() {
  std::unique_lock<std::mutex> lock(gateMutex);
  // An open gate returns without counting, so seeksWaiting is above zero only while a seek is
  // really blocked.
  if (!seekHeld) return;
  ++seeksWaiting;
  gateChanged.wait(lock, [this] { return !seekHeld; });
  --seeksWaiting;
}

bool CScriptedContainer::seek(REFERENCE_TIME t) {
  // The gate comes before the switches are read, so a test can hold a seek, set faultSeek or
  // failSeek, and then release it. A fault leaves the seek uncounted; a failed seek is counted and
  // takes a new serial, but keeps the old position.
  m_script->waitWhileSeekHeld();
  if (m_script->faultSeek.load()) raiseAccessViolation();
  CMediaContainer::seek(t);
  m_serial = ++m_script->seeks;
  if (m_script->failSeek.load()) return false;
  const REFERENCE_TIME d = m_script->packetDuration;
  // Rounds down to a packet boundary: with packets of 5000000, a seek to 12000000 gives 2 *
  // 5000000 = 10000000. Negative times become 0.
  m_position = t < 0 ? 0 : t / d * d;
  if (m_script->prereadOnSeek) return preread(t);
  return true;
}

bool CScriptedContainer::generate(MediaPacketList& packets) {
  // Success with no packets added means the end of data. The default script reaches it after
  // 100000000 / 5000000 = 20 batches.
  if (m_position >= m_script->duration) return true;
  for (const TrackSpec& spec : m_script->tracks) {
    const int size = m_script->packetSize;
    MediaPacketPtr packet(new CMediaPacket(spec.streamId, nullptr, size,
                                           m_position,
                                           m_position + m_script->packetDuration,
                                           true, false));
    signed char* bytes = packet->m_data.take();
    std::memset(bytes, 0x5A, static_cast<size_t>(size));
    // The serial ties each packet to the seek it was generated after. The default 32 bytes hold
    // the 16-byte header and 16 of filler; a size below 16 gets filler only.
    PayloadHeader header{m_serial, spec.streamId, m_position};
    if (size >= static_cast<int>(sizeof(header)))
      std::memcpy(bytes, &header, sizeof(header));
    packets.push_back(packet);
  }
  m_position += m_script->packetDuration;
  return true;
}

bool CScriptedContainer::readNextPackets(MediaPacketList& packets) {
  // The count lives in the script, so read numbers run on across seeks and new containers, and
  // failed reads use one up as well.
  const int n = m_script->reads++;
  if (m_script->faultEveryRead.load() || n == m_script->faultReadAt.load())
    raiseAccessViolation();
  if (n == m_script->failReadAt.load()) return false;
  if (!m_script->useBatches) return generate(packets);
  if (m_script->batches.empty()) return true;
  Batch batch = m_script->batches.front();
  // Removed before the failure check, so a failing batch is used up and the next read goes on with
  // the one after it.
  m_script->batches.pop_front();
  if (batch.fail) return false;
  for (const PacketSpec& spec : batch.packets) {
    MediaPacketPtr packet(new CMediaPacket(spec.streamId, nullptr, spec.size,
                                           spec.start, spec.stop, true, false));
    if (signed char* bytes = packet->m_data.take())
      std::memset(bytes, spec.streamId, static_cast<size_t>(spec.size));
    packets.push_back(packet);
  }
  return true;
}

CScriptedSplitter::CScriptedSplitter(std::shared_ptr<Script> script)
    : CBaseSplitter(L"ScriptedSplitter", nullptr, &CLSID_ScriptedSplitter),
      m_script(std::move(script)) {}

CMediaContainer* CScriptedSplitter::createContainer() {
  CBaseSplitterInputPin* pin = getInputPin();
  IAsyncReader* reader = pin->getReader();
  // getInputPin and getReader both hand out references that have to be released here.
  pin->Release();
  if (!reader) return nullptr;
  CMediaContainer* container = new CScriptedContainer(reader, m_script);
  reader->Release();
  return container;
}

HRESULT CScriptedSplitter::createOutputPins() {
  if (!m_container) return E_UNEXPECTED;
  std::vector<scoped_refptr<CTrack>> tracks;
  if (!m_container->getTracks(tracks)) return VFW_E_INVALID_MEDIA_TYPE;
  for (const auto& track : tracks) {
    wchar_t name[32];
    swprintf(name, 32, L"Scripted %d", track->m_id);
    addOutputPin(new CBaseSplitterOutputPin(track->m_mediaTypes, name, this,
                                            &m_lock, track->m_id));
  }
  // Counts the pins that exist rather than the tracks, as two tracks with the same stream id end
  // up as one pin.
  return getOutputPinCount() > 0 ? S_OK : E_FAIL;
}

}  // namespace scripted
