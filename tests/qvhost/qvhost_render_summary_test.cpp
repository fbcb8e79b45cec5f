// What qvhost render's summary and warnings report: the clip factor, clipped, NaN and infinite
// samples, clip factors the pin does not declare, and the peak; dither that stays within a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

// A full-scale sine reaches full scale at the default clip factor: integer output clips those
// samples, and the summary and a warning count them; float output keeps them.
TEST_F(QvhostCli, SummaryCountsTheSamplesIntegerOutputClips) {
  const std::string in = writeAudio("sine.wav", 2, 48000, 48000, "float", [](int32_t f, int32_t c) {
    return static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 * f / 48000 + c));
  });
  const std::vector<float> expected = directRender(readAudio(in).samples, 2, nullptr, 0.01f);
  int64_t beyond = 0;  // what rounds past the 16-bit range, counted from the samples themselves
  double peak = 0;
  for (float y : expected) {
    beyond += y >= 32767.5f / 32768.0f || y < -32768.5f / 32768.0f;
    peak = std::max(peak, std::fabs(static_cast<double>(y)));
  }
  char peakText[64];
  std::snprintf(peakText, sizeof peakText, "peak %.6g (%.2f dBFS)", peak, 20 * std::log10(peak));
  ASSERT_GT(beyond, 0);
  const Outcome pcm = qvhost({"render", nativeModule(), in, path("pcm.wav"), "--format", "pcm16"});
  ASSERT_EQ(pcm.status, 0) << pcm.err;
  EXPECT_NE(pcm.out.find(std::to_string(beyond) + " samples clipped at full scale, 0 NaN, 0 infinite"), std::string::npos) << pcm.out;
  EXPECT_NE(pcm.err.find("warning: " + std::to_string(beyond) + " of 96000 samples clipped at full scale by wav:pcm16 output"), std::string::npos) << pcm.err;
  EXPECT_NE(pcm.out.find(peakText), std::string::npos) << peakText << "\n" << pcm.out;

  const Outcome flt = qvhost({"render", nativeModule(), in, path("float.wav"), "--format", "float"});
  ASSERT_EQ(flt.status, 0) << flt.err;
  EXPECT_NE(flt.out.find(" 0 samples clipped"), std::string::npos) << flt.out;
  EXPECT_EQ(flt.err.find("warning"), std::string::npos) << flt.err;

  // TPDF dither: the same on every run, never more than one step from the plain rounding.
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("d1.wav"), "--format", "pcm16", "--dither"}).status, 0);
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("d2.wav"), "--format", "pcm16", "--dither"}).status, 0);
  EXPECT_TRUE(readText(path("d1.wav")) == readText(path("d2.wav")));
  const Audio plain = readAudio(path("pcm.wav"));
  const Audio dithered = readAudio(path("d1.wav"));
  ASSERT_EQ(plain.samples.size(), dithered.samples.size());
  size_t changed = 0;
  for (size_t i = 0; i < plain.samples.size(); ++i) {
    const float step = std::fabs(plain.samples[i] - dithered.samples[i]) * 32768.0f;
    ASSERT_LE(step, 1.0f) << i;
    changed += step > 0;
  }
  EXPECT_GT(changed, plain.samples.size() / 4);
}

// The summary names the clip factor; clip factors the pin does not declare, asked for with
// --allow-any-clip, are warned about, and NaN and infinite samples are counted whatever the
// output keeps of them.
TEST_F(QvhostCli, SummaryNamesTheClipFactorAndWarnsAboutOnesAllowed) {
  const std::string in = makeSignal("in.wav", "1");
  const Outcome byDefault = qvhost({"render", nativeModule(), in, path("default.wav")});
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_NE(byDefault.out.find("' (clip factor 0.01, the pin's default): "), std::string::npos) << byDefault.out;

  const Outcome zero = qvhost({"render", nativeModule(), in, path("zero.wav"), "--clip", "0", "--allow-any-clip"});
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_NE(zero.out.find("' (clip factor 0): "), std::string::npos) << zero.out;
  EXPECT_NE(zero.err.find("warning: clip factor 0 lies outside the range the pin declares (0.01 to 100) and makes every output sample NaN"),
            std::string::npos) << zero.err;
  EXPECT_NE(zero.err.find("96000 of 96000 samples were NaN, written as 0 by wav:pcm24 output"), std::string::npos) << zero.err;
  EXPECT_NE(zero.out.find("96000 NaN, 0 infinite"), std::string::npos) << zero.out;

  const Outcome wide = qvhost({"render", nativeModule(), in, path("wide.wav"), "--clip", "500", "--allow-any-clip"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.err.find("warning: clip factor 500 lies outside the range the pin declares (0.01 to 100)"), std::string::npos) << wide.err;
  const Outcome inRange = qvhost({"render", nativeModule(), in, path("ok.wav"), "--clip", "4"});
  EXPECT_EQ(inRange.err.find("warning"), std::string::npos) << inRange.err;
  EXPECT_NE(inRange.out.find("' (clip factor 4): "), std::string::npos) << inRange.out;

  // Clip-factor files: named, and their refused samples counted when allowed.
  writeAudio("clip.wav", 1, 48000, 48000, "float", [](int32_t f, int32_t) { return f < 1000 ? 0.0f : 2.0f; });
  const Outcome file = qvhost({"render", nativeModule(), in, path("file.wav"), "--clip-file", path("clip.wav"), "--allow-any-clip"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("' (clip factor from '" + path("clip.wav") + "'): "), std::string::npos) << file.out;
  EXPECT_NE(file.err.find("warning: 2000 clip-factor samples are 0, not finite or lie outside the range the pin declares (0.01 to 100)"),
            std::string::npos) << file.err;
  { std::ofstream(path("auto.txt")) << "0 1\n0.5 4\n"; }
  const Outcome text = qvhost({"render", nativeModule(), in, path("text.wav"), "--clip-file", path("auto.txt")});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("' (clip factor from '" + path("auto.txt") + "', 2 breakpoints): "), std::string::npos) << text.out;

  // The fixture multiplies: 1e30 by 1e30 overflows to infinity.
  const std::string loud = writeAudio("loud.wav", 1, 1000, 48000, "float", [](int32_t f, int32_t) {
    return f % 2 == 0 ? 1e30f : 0.5f;
  });
  const Outcome inf = qvhost({"render", fixtureModule(), loud, path("inf.wav"), "--clip", "1e30", "--format", "float"});
  ASSERT_EQ(inf.status, 0) << inf.err;
  EXPECT_NE(inf.out.find("0 NaN, 500 infinite"), std::string::npos) << inf.out;
  EXPECT_NE(inf.err.find("500 of 1000 samples are infinite"), std::string::npos) << inf.err;
}

}  // namespace
}  // namespace qvcli
