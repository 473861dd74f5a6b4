// The AAC graph over a source that is still downloading, for the thread
// sanitizer: the download thread calls the splitter back while its
// demuxing and delivery threads run and the decoder changes state, with a
// seek in the middle and the graph released without a stop.
#include <gtest/gtest.h>

#include "tests/aac/aac_test_support.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

aktest::SourceSetup downloading(LONGLONG length) {
  aktest::SourceSetup setup;
  setup.downloadInitial = 4096;
  setup.downloadStep = length / 40 + 1;
  setup.downloadIntervalMs = 2;
  return setup;
}

TEST(AacDownloadThreadsTest, PlaysSeeksAndGoesWhileTheFileArrives) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path = aactest::adtsFixture(aactest::stereoSource(44100, 3));
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(path).size());
  {
    aktest::GraphPlayback playback(path, aactest::kAacSplitter, downloading(length));
    ASSERT_EQ(playback.connectSource(), S_OK);
    ASSERT_TRUE(playback.connectOutputs({aactest::kAacDecoder}));
    ASSERT_TRUE(playback.playToEnd(30000));
    EXPECT_GT(playback.stream(0).pcm.frames(), 44100 * 2);
    playback.source()->stopDownloadThread();
  }
  {
    aktest::GraphPlayback playback(path, aactest::kAacSplitter, downloading(length));
    ASSERT_EQ(playback.connectSource(), S_OK);
    ASSERT_TRUE(playback.connectOutputs({aactest::kAacDecoder}));
    ASSERT_EQ(playback.graph()->run(), S_OK);
    Sleep(20);
    EXPECT_TRUE(playback.seek(10000000));
    Sleep(20);
    // Released while running: the last release stops the threads.
  }
}

}  // namespace
