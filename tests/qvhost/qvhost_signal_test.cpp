// qvhost signal: the test signal and the silent and steady stretches that exercise sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

TEST_F(QvhostCli, SignalHasSilentAndSteadyStretches) {
  const Audio signal = readAudio(makeSignal("signal.wav"));
  ASSERT_EQ(signal.info.frames, 12 * 48000);
  auto at = [&](double seconds, int channel) { return signal.samples[static_cast<size_t>(seconds * 48000) * 2 + static_cast<size_t>(channel)]; };
  for (double t : {0.1, 4.8, 5.3, 11.0}) EXPECT_EQ(at(t, 0), 0.0f) << t;
  for (double t : {5.6, 6.0, 6.4}) {
    EXPECT_EQ(at(t, 0), 0.25f);
    EXPECT_EQ(at(t, 1), -0.125f);
  }
  float loudest = 0;
  for (float s : signal.samples) loudest = std::max(loudest, std::fabs(s));
  EXPECT_GT(loudest, 0.3f);
  EXPECT_LT(loudest, 1.0f);
}

}  // namespace
}  // namespace qvcli
