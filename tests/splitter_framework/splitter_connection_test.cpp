// The splitter filter through the host's source: connection, the pin map,
// the interfaces the filter answers, and destruction.
#include <gtest/gtest.h>

#include "host/testhost/push_source.h"
#include "platform/dshow/host_interfaces.h"
#include "rig.h"

namespace {

using rig::Rig;

// Checks what connecting, reconnecting and releasing do to the splitter's pins and container. Each
// test scripts its tracks through this helper, one 44100 Hz stereo track per id in the order
// given, builds a Rig on the script and drives the connection from there. The pin count shows
// which outputs exist, with 1 meaning the input alone, and containersAlive shows whether a
// container was leaked or destroyed too early.
std::shared_ptr<scripted::Script> tracks(std::vector<int> ids) {
  auto script = std::make_shared<scripted::Script>();
  script->tracks.clear();
  for (int id : ids) script->tracks.push_back({id, 0x00FF, 2, 44100});
  return script;
}

TEST(SplitterConnection, RefusesASourceWithoutAsyncReader) {
  Rig r(tracks({1}));
  CMediaType type(&MEDIATYPE_Audio);
  host::CPushSource* push = host::CPushSource::Create(type);
  // Called on the input pin directly, so the value compared is the splitter's own answer and not
  // one that passed through the source's Connect.
  EXPECT_EQ(E_NOINTERFACE, r.input()->ReceiveConnection(push->pin(), &type));
  EXPECT_EQ(1, r.splitter->GetPinCount());
  push->Release();
}

TEST(SplitterConnection, BytesTheContainerCannotOpen) {
  // None of these bytes match the magic, so the container's open fails after it has been
  // constructed; the zero alive count below proves it was destroyed again.
  std::vector<BYTE> bytes(64, 'x');
  Rig r(tracks({1}), bytes);
  CMediaType type;
  EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE,
            r.input()->ReceiveConnection(r.source->pin(), &type));
  EXPECT_EQ(1, r.splitter->GetPinCount());
  EXPECT_EQ(0, r.script->containersAlive.load());
  EXPECT_FALSE(static_cast<CBasePin*>(r.splitter->GetPin(0))->IsConnected());
}

TEST(SplitterConnection, PinsInStreamIdOrderThenTheInput) {
  // Listed out of order on purpose: pins in plain track order would give 3 before 1.
  Rig r(tracks({3, 1}));
  ASSERT_EQ(S_OK, r.connectInput());  // no IProgressiveDownload on this source
  ASSERT_EQ(3, r.splitter->GetPinCount());
  auto pin = [&](int n) {
    return dynamic_cast<CBaseSplitterOutputPin*>(r.splitter->GetPin(n));
  };
  ASSERT_NE(nullptr, pin(0));
  ASSERT_NE(nullptr, pin(1));
  EXPECT_EQ(1, pin(0)->streamId());
  EXPECT_EQ(3, pin(1)->streamId());
  EXPECT_EQ(r.input(), static_cast<IPin*>(r.splitter->GetPin(2)));
  EXPECT_EQ(nullptr, r.splitter->GetPin(3));
  EXPECT_EQ(nullptr, r.splitter->GetPin(-1));
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, r.splitter->GetDuration(&duration));
  EXPECT_EQ(r.script->duration, duration);
}

TEST(SplitterConnection, DuplicateStreamIdsGiveOnePin) {
  Rig r(tracks({2, 2}));
  ASSERT_EQ(S_OK, r.connectInput());
  // One output and the input, although the container reports two tracks.
  EXPECT_EQ(2, r.splitter->GetPinCount());
}

TEST(SplitterConnection, ReconnectingDisconnectsTheOldOutputPinsFirst) {
  Rig r(tracks({1, 2}));
  ASSERT_EQ(S_OK, r.connect());
  ASSERT_EQ(2u, r.sinks.size());
  EXPECT_TRUE(r.sinks[0]->pin()->IsConnected());
  EXPECT_EQ(1, r.script->containersAlive.load());
  // A second completed connection of the input pin makes everything anew.
  EXPECT_EQ(S_OK, r.splitter->completeConnect(r.input(), PINDIR_INPUT));
  EXPECT_FALSE(r.sinks[0]->pin()->IsConnected());
  EXPECT_FALSE(r.sinks[1]->pin()->IsConnected());
  // Still one: the old container is gone and a new one has taken its place.
  EXPECT_EQ(1, r.script->containersAlive.load());
  EXPECT_EQ(3, r.splitter->GetPinCount());
}

TEST(SplitterConnection, ReconnectionStartsANewPacingRecord) {
  Rig r(tracks({1}));
  ASSERT_EQ(S_OK, r.connectInput());
  // 99 seconds in 100 ns units, a value that a fresh record cannot hold by chance.
  r.splitter->m_leaderTime = 99 * 10000000LL;
  r.splitter->m_leaderId = 1;
  ASSERT_EQ(S_OK, r.splitter->completeConnect(r.input(), PINDIR_INPUT));
  EXPECT_EQ(0, r.splitter->m_leaderTime.load());
  EXPECT_EQ(0, r.splitter->m_leaderId.load());
}

TEST(SplitterConnection, InterfacesTheFilterAnswers) {
  Rig r(tracks({1}));
  struct Case {
    const IID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IMediaSeeking, S_OK},     {&IID_IBufferingControl, S_OK},
               {&IID_IMediaTypeDetecting, S_OK}, {&IID_IBaseFilter, S_OK},
               {&IID_IMediaFilter, S_OK},      {&IID_IPersist, S_OK},
               {&IID_IAMovieSetup, S_OK},      {&IID_IUnknown, S_OK},
               {&IID_IAsyncCallback, E_NOINTERFACE}};
  for (const Case& c : cases) {
    IUnknown* unknown = nullptr;
    EXPECT_EQ(c.expected,
              r.splitter->QueryInterface(*c.iid, reinterpret_cast<void**>(&unknown)));
    // Only a successful query sets the pointer and adds a reference to give back.
    if (unknown) unknown->Release();
  }
  IMediaTypeDetecting* detecting = nullptr;
  ASSERT_EQ(S_OK, r.splitter->QueryInterface(IID_IMediaTypeDetecting,
                                             reinterpret_cast<void**>(&detecting)));
  EXPECT_EQ(E_NOTIMPL, detecting->DetectMediaType(nullptr));
  EXPECT_TRUE(detecting->IsDetecting());
  detecting->Release();
}

TEST(SplitterConnection, InputPinStreamControl) {
  Rig r(tracks({1}));
  EXPECT_EQ(S_OK, r.input()->EndOfStream());
  EXPECT_EQ(E_NOTIMPL, r.input()->BeginFlush());
  EXPECT_EQ(E_NOTIMPL, r.input()->EndFlush());
}

TEST(SplitterConnection, DisconnectionClearsTheDuration) {
  Rig r(tracks({1}));
  ASSERT_EQ(S_OK, r.connect());
  r.disconnectAll();
  // Starts at -1 so that the 0 expected below must have been written by the call.
  LONGLONG duration = -1;
  EXPECT_EQ(S_OK, r.splitter->GetDuration(&duration));
  EXPECT_EQ(0, duration);
  EXPECT_EQ(1, r.splitter->GetPinCount());
  EXPECT_EQ(0, r.script->containersAlive.load());
}

TEST(SplitterConnection, NoDownloadCallbackReachesADisconnectedSplitter) {
  // ASan reports a call into the freed splitter if the source still holds
  // its callback.
  auto script = tracks({1});
  std::vector<BYTE> bytes = rig::scriptedBytes();
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(bytes);
  source->simulateDownload(static_cast<LONGLONG>(bytes.size()));
  {
    Rig r(script, bytes);
    // Swaps the rig's own source for the outer one. The rig's destructor releases r.source, so the
    // AddRef pays for that and the test's reference keeps the source alive after the splitter is
    // gone.
    r.source->Release();
    r.source = source;
    source->AddRef();
    ASSERT_EQ(S_OK, r.connect());
    ASSERT_EQ(S_OK, r.splitter->Pause());
    ASSERT_TRUE(r.sinks[0]->waitForEndOfStream(1, 30000));
    ASSERT_EQ(S_OK, r.splitter->Stop());
  }
  // Runs after the rig's scope has ended, when a callback still registered would have no splitter
  // to reach.
  source->advanceDownload(16);
  source->Release();
}

TEST(SplitterConnection, ReleasedWhileStreamingWithoutStop) {
  auto script = tracks({1, 2});
  // 1000 seconds, or 2000 packets of half a second per track.
  script->duration = 1000LL * 10000000;  // long enough to still be running
  Rig r(script);
  ASSERT_EQ(S_OK, r.connect());
  // Set before Pause, so the first sample to reach this sink blocks its delivery.
  r.sinks[0]->holdReceive();
  ASSERT_EQ(S_OK, r.splitter->Pause());
  // Let go of every outside reference but the rig's, without Stop.
  for (probe::CProbeSink* sink : r.sinks) sink->pin()->Disconnect();
  r.source->pin()->Disconnect();
  scripted::CScriptedSplitter* splitter = r.splitter;
  // Makes the rig's destructor skip Stop, the disconnection and a second Release.
  r.splitter = nullptr;
  EXPECT_EQ(0u, splitter->Release());
  EXPECT_EQ(0, script->containersAlive.load());
  // Lifted only once the splitter is destroyed, so its teardown cannot have relied on the hold
  // being released.
  r.sinks[0]->releaseReceive();
}

}  // namespace
