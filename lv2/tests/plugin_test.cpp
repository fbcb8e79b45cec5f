// The three plug-ins through lv2_descriptor, as a host drives them: bits of the core transfer
// while the clip factor is held, the de-click ramp when the control moves, and what a DAW gets
// from non-finite input and from clip factors outside the range.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lv2/plugin_controls.h"
#include "lv2/plugin_description.h"
#include "lv2/tests/plugin_under_test.h"
#include "platform/fp_control.h"
#include "verification/clip_reference.h"

namespace quorvantine_lv2 {
namespace {

constexpr const char* kMono = kMonoUri;
constexpr const char* kStereo = kStereoUri;
constexpr const char* kMonoCv = kMonoCvUri;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using qvtest::floatBits;

// The module's soft clip, from the suites' independent reference, not from the code under test.
float core(float x, float k) { return qvtest::referenceClip(x, k); }

// Finite material with the awkward values: zero of both signs, subnormals, ±1, beyond the peak,
// the float extremes, then a sweep of ordinary values.
std::vector<float> material(size_t frames) {
  const float specials[] = {0.0f, -0.0f,       1e-45f,   -1e-40f, 1.17549435e-38f, 1.0f, -1.0f,
                            0.5f, 188.982239f, -1000.0f, 3e38f,   -3.40282347e38f, 1e30f};
  std::vector<float> out;
  for (size_t i = 0; i < frames; ++i) {
    const size_t n = sizeof specials / sizeof specials[0];
    out.push_back(i < n ? specials[i]
                        : static_cast<float>(1.7 * std::sin(0.0137 * static_cast<double>(i))));
  }
  return out;
}

// Runs `samples` frames through the instance in blocks of `block`.
void runInBlocks(PluginInstance& plugin, uint32_t samples, uint32_t block,
                 const std::vector<float*>& buffers, const std::vector<const char*>& ports) {
  for (uint32_t done = 0; done < samples; done += block) {
    const uint32_t count = samples - done < block ? samples - done : block;
    for (size_t p = 0; p < ports.size(); ++p) plugin.connect(ports[p], buffers[p] + done);
    plugin.run(count);
  }
}

// The same input through the mono, the stereo (on both channels) and the CV plug-in at one clip
// factor, in blocks of `block`; the output level's port is connected to `level` when one is given.
struct EveryPluginRender {
  bool ran = false;
  std::vector<float> mono, left, right, cv;
};

EveryPluginRender renderOnEveryPlugin(const std::vector<float>& in, float k, float* level,
                                      uint32_t block) {
  const uint32_t frames = static_cast<uint32_t>(in.size());
  EveryPluginRender render;
  PluginInstance mono(kMono, 48000.0);
  PluginInstance stereo(kStereo, 48000.0);
  PluginInstance cv(kMonoCv, 48000.0);
  if (!mono.valid() || !stereo.valid() || !cv.valid()) return render;
  std::vector<float> input = in;
  std::vector<float> clipSignal(frames, k);
  float clip = k;
  render.mono.assign(frames, kNaN);
  render.left.assign(frames, kNaN);
  render.right.assign(frames, kNaN);
  render.cv.assign(frames, kNaN);
  mono.connect("clip", &clip);
  stereo.connect("clip", &clip);
  if (level != nullptr) {
    mono.connect("level", level);
    stereo.connect("level", level);
    cv.connect("level", level);
  }
  runInBlocks(mono, frames, block, {input.data(), render.mono.data()}, {"in", "out"});
  runInBlocks(stereo, frames, block,
              {input.data(), input.data(), render.left.data(), render.right.data()},
              {"in_l", "in_r", "out_l", "out_r"});
  runInBlocks(cv, frames, block, {input.data(), clipSignal.data(), render.cv.data()},
              {"in", "clip", "out"});
  render.ran = true;
  return render;
}

TEST(Lv2Descriptors, ThreePluginsUnderTheirUrisThenNone) {
  ASSERT_NE(pluginDescriptorAt(0), nullptr) << "lv2_descriptor not found in " << QV_LV2_BINARY;
  EXPECT_STREQ(pluginDescriptorAt(0)->URI, kMono);
  ASSERT_NE(pluginDescriptorAt(1), nullptr);
  EXPECT_STREQ(pluginDescriptorAt(1)->URI, kStereo);
  ASSERT_NE(pluginDescriptorAt(2), nullptr);
  EXPECT_STREQ(pluginDescriptorAt(2)->URI, kMonoCv);
  EXPECT_EQ(pluginDescriptorAt(3), nullptr);
}

// A held clip factor renders exactly the core's bits, whatever the host's block size; blocks
// beyond the plug-in's chunk of 256 are cut into chunks and still match.
TEST(Lv2HeldClipFactor, MonoIsTheCoreBitForBitAtEveryBlockSize) {
  const uint32_t frames = 5000;
  const std::vector<float> in = material(frames);
  for (float k : {0.01f, 0.1f, 1.0f, 4.0f, 10.0f, 100.0f}) {
    for (uint32_t block : {1u, 7u, 256u, 257u, 4096u, 5000u}) {
      PluginInstance plugin(kMono, 48000.0);
      ASSERT_TRUE(plugin.valid());
      std::vector<float> input = in;
      std::vector<float> out(frames, kNaN);
      float control = k;
      plugin.connect("clip", &control);
      runInBlocks(plugin, frames, block, {input.data(), out.data()}, {"in", "out"});
      for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(floatBits(out[i]), floatBits(core(in[i], k)))
            << "k " << k << " block " << block << " frame " << i;
      }
    }
  }
}

// Stereo: both channels through the shared clip factor, with separate buffers, in place, and
// with the left output on the right input's buffer (the right input must be read first).
TEST(Lv2HeldClipFactor, StereoChannelsMatchTheCoreWithAnyBufferSharing) {
  const uint32_t frames = 1000;
  const std::vector<float> left = material(frames);
  std::vector<float> right(frames);
  for (uint32_t i = 0; i < frames; ++i) right[i] = -0.7f * left[(i + 5) % frames];
  enum Sharing { kSeparate, kInPlace, kLeftOutOnRightIn };
  for (Sharing sharing : {kSeparate, kInPlace, kLeftOutOnRightIn}) {
    PluginInstance plugin(kStereo, 44100.0);
    ASSERT_TRUE(plugin.valid());
    std::vector<float> inL = left;
    std::vector<float> inR = right;
    std::vector<float> outL(frames, kNaN);
    std::vector<float> outR(frames, kNaN);
    float* outLeft = sharing == kSeparate  ? outL.data()
                     : sharing == kInPlace ? inL.data()
                                           : inR.data();
    float* outRight = sharing == kInPlace ? inR.data() : outR.data();
    float control = 6.0f;
    plugin.connect("clip", &control);
    runInBlocks(plugin, frames, 300, {inL.data(), inR.data(), outLeft, outRight},
                {"in_l", "in_r", "out_l", "out_r"});
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(floatBits(outLeft[i]), floatBits(core(left[i], 6.0f)))
          << "sharing " << sharing << " frame " << i;
      ASSERT_EQ(floatBits(outRight[i]), floatBits(core(right[i], 6.0f)))
          << "sharing " << sharing << " frame " << i;
    }
  }
}

// The CV plug-in uses each clip-factor sample at its own position, exactly as the module does.
TEST(Lv2CvClipFactor, EverySampleUsesItsOwnClipFactor) {
  const uint32_t frames = 3000;
  const std::vector<float> in = material(frames);
  std::vector<float> clip(frames);
  for (uint32_t i = 0; i < frames; ++i)
    clip[i] = 0.01f * std::pow(1e4f, static_cast<float>((i * 7919) % frames) / frames);
  for (uint32_t block : {1u, 7u, 300u, 3000u}) {
    PluginInstance plugin(kMonoCv, 48000.0);
    ASSERT_TRUE(plugin.valid());
    std::vector<float> out(frames, kNaN);
    std::vector<float> input = in;
    runInBlocks(plugin, frames, block, {input.data(), clip.data(), out.data()},
                {"in", "clip", "out"});
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(floatBits(out[i]), floatBits(core(in[i], clip[i])))
          << "block " << block << " frame " << i;
    }
  }
}

// A clip factor outside 0.01 to 100, from the control or the CV port, is held at the nearer end
// of the range; NaN counts as the lower end. The module's transfer would give NaN for 0.
TEST(Lv2ClipFactorRange, OutOfRangeValuesAreClampedOnBothPortKinds) {
  struct Case {
    float given;
    float used;
  };
  const Case cases[] = {{0.0f, 0.01f},  {-0.0f, 0.01f}, {-5.0f, 0.01f},   {1e-30f, 0.01f},
                        {kNaN, 0.01f},  {-kInf, 0.01f}, {100.5f, 100.0f}, {1e30f, 100.0f},
                        {kInf, 100.0f}, {0.01f, 0.01f}, {100.0f, 100.0f}};
  const std::vector<float> in = material(64);
  for (const Case& c : cases) {
    PluginInstance mono(kMono, 48000.0);
    PluginInstance cv(kMonoCv, 48000.0);
    ASSERT_TRUE(mono.valid() && cv.valid());
    std::vector<float> input = in;
    std::vector<float> outMono(in.size(), kNaN);
    std::vector<float> outCv(in.size(), kNaN);
    std::vector<float> clipSignal(in.size(), c.given);
    float control = c.given;
    mono.connect("in", input.data());
    mono.connect("out", outMono.data());
    mono.connect("clip", &control);
    mono.run(static_cast<uint32_t>(in.size()));
    cv.connect("in", input.data());
    cv.connect("clip", clipSignal.data());
    cv.connect("out", outCv.data());
    cv.run(static_cast<uint32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(floatBits(outMono[i]), floatBits(core(in[i], c.used)))
          << "control " << c.given << " frame " << i;
      ASSERT_EQ(floatBits(outCv[i]), floatBits(core(in[i], c.used)))
          << "CV " << c.given << " frame " << i;
    }
  }
}

// A non-finite input sample, which the module turns into NaN, gives silence in a DAW's mix; the
// finite samples around it are untouched. On every plug-in and stereo channel.
TEST(Lv2NonFiniteInput, BecomesSilenceWhileFiniteSamplesKeepTheirBits) {
  const std::vector<float> in = {0.5f, kInf, -0.25f, -kInf, kNaN, 1.0f, -kNaN, 1e-40f, 3e38f};
  const uint32_t frames = static_cast<uint32_t>(in.size());
  const float k = 2.0f;
  auto expected = [&](size_t i) { return std::isfinite(in[i]) ? core(in[i], k) : 0.0f; };

  const EveryPluginRender r = renderOnEveryPlugin(in, k, nullptr, frames);
  ASSERT_TRUE(r.ran);
  for (size_t i = 0; i < frames; ++i) {
    const uint32_t want = floatBits(expected(i));
    EXPECT_EQ(floatBits(r.mono[i]), want) << "mono frame " << i;
    EXPECT_EQ(floatBits(r.left[i]), want) << "left frame " << i;
    EXPECT_EQ(floatBits(r.right[i]), want) << "right frame " << i;
    EXPECT_EQ(floatBits(r.cv[i]), want) << "CV frame " << i;
  }
}

// A host that leaves the CV port unconnected (ffmpeg's lv2 filter does) gets the plug-ins'
// default clip factor instead of a crash; one that leaves an audio port unconnected gets no
// processing, and nothing is written.
TEST(Lv2UnconnectedPorts, MissingClipFactorIsTheDefaultAndMissingAudioIsNoProcessing) {
  const std::vector<float> in = material(600);
  const uint32_t frames = static_cast<uint32_t>(in.size());
  {
    PluginInstance cv(kMonoCv, 48000.0);
    ASSERT_TRUE(cv.valid());
    std::vector<float> input = in;
    std::vector<float> out(frames, kNaN);
    cv.connect("in", input.data());
    cv.connect("out", out.data());
    cv.run(frames);
    for (uint32_t i = 0; i < frames; ++i)
      ASSERT_EQ(floatBits(out[i]), floatBits(core(in[i], kClipFactorDefault))) << "frame " << i;
  }
  {
    PluginInstance mono(kMono, 48000.0);
    ASSERT_TRUE(mono.valid());
    std::vector<float> input = in;
    std::vector<float> out(frames, kNaN);
    mono.connect("in", input.data());
    mono.connect("out", out.data());
    mono.run(frames);  // no control port: the default
    for (uint32_t i = 0; i < frames; ++i)
      ASSERT_EQ(floatBits(out[i]), floatBits(core(in[i], kClipFactorDefault))) << "frame " << i;
  }
  {
    PluginInstance stereo(kStereo, 48000.0);
    ASSERT_TRUE(stereo.valid());
    std::vector<float> input = in;
    std::vector<float> out(frames, kNaN);
    float control = 2.0f;
    stereo.connect("in_l", input.data());
    stereo.connect("in_r", input.data());
    stereo.connect("out_l", out.data());  // right output missing
    stereo.connect("clip", &control);
    stereo.run(frames);
    for (uint32_t i = 0; i < frames; ++i)
      ASSERT_TRUE(std::isnan(out[i])) << "frame " << i << " was written";
  }
}

// A host that flushes subnormals to zero, or rounds another way, for its own processing still
// gets the module's bits, subnormal results included, and finds its own environment restored.
TEST(Lv2FloatEnvironment, HostsFlushAndRoundingModesChangeNoSampleAndSurviveTheCall) {
  using platform::kMxcsrDenormalsAreZero;
  using platform::kMxcsrFlushToZero;
  using platform::kMxcsrRounding;
  using platform::kMxcsrRoundTowardZero;
  const std::vector<float> in = {1e-45f, -1e-40f, 1.17549435e-38f, 5.877e-39f,
                                 0.3f,   -0.7f,   1e30f,           0.1f};
  const uint32_t frames = static_cast<uint32_t>(in.size());
  for (unsigned hostMode :
       {kMxcsrFlushToZero | kMxcsrDenormalsAreZero, kMxcsrRoundTowardZero, kMxcsrFlushToZero | kMxcsrRoundTowardZero}) {
    for (const char* uri : {kMono, kMonoCv}) {
      PluginInstance plugin(uri, 48000.0);
      ASSERT_TRUE(plugin.valid());
      std::vector<float> input = in;
      std::vector<float> out(frames, kNaN);
      std::vector<float> clipSignal(frames, 3.0f);
      float control = 3.0f;
      const bool cv = uri == kMonoCv;
      plugin.connect("in", input.data());
      plugin.connect("out", out.data());
      plugin.connect("clip",
                     cv ? static_cast<void*>(clipSignal.data()) : static_cast<void*>(&control));
      const unsigned saved = _mm_getcsr();
      const unsigned hostCsr =
          (saved & ~(kMxcsrFlushToZero | kMxcsrRounding | kMxcsrDenormalsAreZero)) | hostMode;
      _mm_setcsr(hostCsr);
      plugin.run(frames);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      EXPECT_EQ(after, hostCsr) << uri;
      for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(floatBits(out[i]), floatBits(core(in[i], 3.0f)))
            << uri << " mode " << hostMode << " frame " << i;
      }
    }
  }
}

// The de-click ramp, seen in the output of a DC input: a control jump from 0.01 to 100 moves the
// output from about 0.5 to about 0.019 within one sample without it. With the ramp the output
// glides over 5 ms (round(rate * 0.005) samples), then holds the new value's exact bits.
struct RampRender {
  std::vector<float> out;
  uint32_t changeAt = 0;
};

// The control `symbol` (the clip factor or the level) jumps from `from` to `to`; the other
// control stays at `other`.
RampRender renderControlJump(double rate, uint32_t block, float from, float to,
                             const char* symbol = kClipSymbol, float other = 0.0f) {
  const uint32_t before = 512;
  const uint32_t frames = 2048;
  RampRender render;
  render.changeAt = before;
  PluginInstance plugin(kMono, rate);
  if (!plugin.valid()) return render;
  std::vector<float> in(frames, 0.5f);
  render.out.assign(frames, kNaN);
  float control = from;
  float otherControl = other;
  const bool clipMoves = std::strcmp(symbol, kClipSymbol) == 0;
  plugin.connect(symbol, &control);
  plugin.connect(clipMoves ? kLevelSymbol : kClipSymbol, &otherControl);
  for (uint32_t done = 0; done < frames;) {
    // The host changes the control at a block boundary: here the first one at `before` or later.
    if (done >= before) control = to;
    const uint32_t count = frames - done < block ? frames - done : block;
    plugin.connect("in", in.data() + done);
    plugin.connect("out", render.out.data() + done);
    plugin.run(count);
    done += count;
  }
  render.changeAt = (before + block - 1) / block * block;
  return render;
}

TEST(Lv2ControlChange, AJumpGlidesOverFiveMillisecondsThenHoldsExactly) {
  struct Case {
    double rate;
    uint32_t rampLength;
  };
  for (const Case c : {Case{48000.0, 240}, Case{44100.0, 221}, Case{96000.0, 480}}) {
    const RampRender r = renderControlJump(c.rate, 64, 0.01f, 100.0f);
    ASSERT_EQ(r.out.size(), 2048u);
    const float before = core(0.5f, 0.01f);
    const float after = core(0.5f, 100.0f);
    const float jump = std::fabs(before - after);
    for (uint32_t i = 0; i < r.changeAt; ++i)
      ASSERT_EQ(floatBits(r.out[i]), floatBits(before)) << "frame " << i;
    float largestStep = 0.0f;
    for (uint32_t i = r.changeAt; i < r.changeAt + c.rampLength; ++i) {
      largestStep = std::fmax(largestStep, std::fabs(r.out[i] - r.out[i - 1]));
    }
    EXPECT_LT(largestStep, jump / 8) << "rate " << c.rate;
    // The last ramp sample is the new value itself, and not one sample earlier.
    EXPECT_NE(floatBits(r.out[r.changeAt + c.rampLength - 2]), floatBits(after)) << "rate " << c.rate;
    for (uint32_t i = r.changeAt + c.rampLength - 1; i < r.out.size(); ++i) {
      ASSERT_EQ(floatBits(r.out[i]), floatBits(after)) << "rate " << c.rate << " frame " << i;
    }
  }
}

TEST(Lv2ControlChange, TheRampDoesNotDependOnTheHostsBlockSize) {
  // Blocks of 1, 7 (the change lands on 518), 64 and 512 change the control at different frames:
  // compare each render with the 512-block one from its own change on.
  const RampRender reference = renderControlJump(48000.0, 512, 100.0f, 0.5f);
  for (uint32_t block : {1u, 7u, 64u, 300u}) {
    const RampRender r = renderControlJump(48000.0, block, 100.0f, 0.5f);
    ASSERT_EQ(r.out.size(), reference.out.size());
    for (uint32_t i = 0; r.changeAt + i < r.out.size() && reference.changeAt + i < r.out.size();
         ++i) {
      ASSERT_EQ(floatBits(r.out[r.changeAt + i]), floatBits(reference.out[reference.changeAt + i]))
          << "block " << block << " frame " << i << " after the change";
    }
  }
}

// A new value during a ramp turns it from where it is: no step at the turn.
TEST(Lv2ControlChange, AChangeDuringARampStartsFromTheValueReached) {
  PluginInstance plugin(kMono, 48000.0);
  ASSERT_TRUE(plugin.valid());
  std::vector<float> in(1000, 0.5f);
  std::vector<float> out(1000, kNaN);
  float control = 0.01f;
  plugin.connect("clip", &control);
  const uint32_t blocks[][2] = {{0, 100}, {100, 100}, {200, 800}};  // frame, length
  for (const auto& b : blocks) {
    if (b[0] == 100) control = 100.0f;
    if (b[0] == 200) control = 0.01f;
    plugin.connect("in", in.data() + b[0]);
    plugin.connect("out", out.data() + b[0]);
    plugin.run(b[1]);
  }
  const float jump = std::fabs(core(0.5f, 0.01f) - core(0.5f, 100.0f));
  float largestStep = 0.0f;
  for (uint32_t i = 1; i < out.size(); ++i)
    largestStep = std::fmax(largestStep, std::fabs(out[i] - out[i - 1]));
  EXPECT_LT(largestStep, jump / 8);
  EXPECT_EQ(floatBits(out[999]), floatBits(core(0.5f, 0.01f)));
}

// Re-activation starts at the control's value at once: the ramp is for changes while running.
TEST(Lv2ControlChange, ActivationTakesTheControlWithoutARamp) {
  PluginInstance plugin(kMono, 48000.0);
  ASSERT_TRUE(plugin.valid());
  std::vector<float> in(64, 0.5f);
  std::vector<float> out(64, kNaN);
  float control = 0.01f;
  plugin.connect("in", in.data());
  plugin.connect("out", out.data());
  plugin.connect("clip", &control);
  plugin.run(64);
  plugin.reactivate();
  control = 100.0f;
  plugin.run(64);
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(floatBits(out[i]), floatBits(core(0.5f, 100.0f))) << "frame " << i;
}

// The output level scales the soft clip at double precision before the one rounding to float:
// 0 dB stores the module's bits, other levels the transfer times their gain within a rounding,
// on every plug-in alike.
// Values outside the range are held to it; NaN is the neutral 0 dB.
TEST(Lv2OutputLevel, ScalesTheTransferBeforeItsRoundingAndZeroDbIsTheModule) {
  struct Case {
    float given;
    double db;  // the level used
  };
  const Case cases[] = {{0.0f, 0.0},     {-0.0f, 0.0},    {-6.0f, -6.0},  {12.0f, 12.0},
                        {-40.0f, -40.0}, {30.0f, 12.0},   {-1e9f, -40.0}, {kNaN, 0.0},
                        {kInf, 12.0},    {-kInf, -40.0}};
  const std::vector<float> in = material(700);
  const uint32_t frames = static_cast<uint32_t>(in.size());
  const float k = 3.0f;
  for (const Case& c : cases) {
    const double gain = c.db == 0.0 ? 1.0 : std::pow(10.0, c.db / 20.0);
    float level = c.given;
    const EveryPluginRender r = renderOnEveryPlugin(in, k, &level, 100);
    ASSERT_TRUE(r.ran);
    for (uint32_t i = 0; i < frames; ++i) {
      const double want = qvtest::referenceClipBeforeRounding(in[i], k) * gain;
      // Every plug-in stores the same bits; at 0 dB the module's, otherwise the scaled value
      // within one unit of the last place.
      ASSERT_EQ(floatBits(r.left[i]), floatBits(r.mono[i])) << "level " << c.given << " frame " << i;
      ASSERT_EQ(floatBits(r.right[i]), floatBits(r.mono[i])) << "level " << c.given << " frame " << i;
      ASSERT_EQ(floatBits(r.cv[i]), floatBits(r.mono[i])) << "level " << c.given << " frame " << i;
      if (c.db == 0.0) {
        ASSERT_EQ(floatBits(r.mono[i]), floatBits(core(in[i], k))) << "frame " << i;
      } else {
        const float nearest = static_cast<float>(want);
        ASSERT_LE(std::fabs(r.mono[i] - nearest),
                  std::fabs(std::nextafter(nearest, 2.0f * nearest) - nearest))
            << "level " << c.given << " frame " << i;
      }
    }
  }
}

// A jump of the level glides like one of the clip factor: over 5 ms, then the held level's exact
// bits.
TEST(Lv2OutputLevel, AJumpGlidesOverFiveMillisecondsThenHoldsExactly) {
  const RampRender r = renderControlJump(48000.0, 64, 0.0f, -40.0f, kLevelSymbol, 4.0f);
  ASSERT_EQ(r.out.size(), 2048u);
  const float before = core(0.5f, 4.0f);
  // The held level's bits: those of a plug-in that starts at -40 dB.
  const RampRender held = renderControlJump(48000.0, 64, -40.0f, -40.0f, kLevelSymbol, 4.0f);
  const float after = held.out.back();
  EXPECT_NEAR(after, qvtest::referenceClipBeforeRounding(0.5f, 4.0f) * 0.01, 1e-8);
  for (uint32_t i = 0; i < r.changeAt; ++i)
    ASSERT_EQ(floatBits(r.out[i]), floatBits(before)) << "frame " << i;
  float largestStep = 0.0f;
  for (uint32_t i = r.changeAt; i < r.changeAt + 240; ++i)
    largestStep = std::fmax(largestStep, std::fabs(r.out[i] - r.out[i - 1]));
  EXPECT_LT(largestStep, std::fabs(before - after) / 8);
  EXPECT_GT(std::fabs(r.out[r.changeAt + 120] - after), std::fabs(before - after) / 4)
      << "no glide: the level jumped";
  for (uint32_t i = r.changeAt + 240; i < r.out.size(); ++i)
    ASSERT_EQ(floatBits(r.out[i]), floatBits(after)) << "frame " << i;
}

// The plug-ins' default clip factor is audible on a full-scale signal and keeps it within full
// scale: a slow sweep of amplitudes up to 1 through the mono plug-in with its controls left at
// their defaults never leaves ±1, and somewhere differs from its input by more than 1 dB.
TEST(Lv2Defaults, TheDefaultClipFactorIsAudibleAndStaysWithinFullScale) {
  const uint32_t frames = 48000;
  std::vector<float> in(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const double amplitude = static_cast<double>(i + 1) / frames;
    in[i] = static_cast<float>(amplitude * std::sin(0.0654 * static_cast<double>(i)));
  }
  in[frames - 1] = 1.0f;
  in[frames - 2] = -1.0f;
  PluginInstance plugin(kMono, 48000.0);
  ASSERT_TRUE(plugin.valid());
  std::vector<float> input = in;
  std::vector<float> out(frames, kNaN);
  runInBlocks(plugin, frames, 512, {input.data(), out.data()}, {"in", "out"});
  double largestDifferenceDb = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_LE(std::fabs(out[i]), 1.0f) << "frame " << i << " input " << in[i];
    if (std::fabs(in[i]) > 1e-3f) {
      largestDifferenceDb = std::fmax(
          largestDifferenceDb, std::fabs(20.0 * std::log10(std::fabs(out[i] / in[i]))));
    }
  }
  EXPECT_GT(largestDifferenceDb, 1.0) << "the default is practically a bypass";
}

}  // namespace
}  // namespace quorvantine_lv2
