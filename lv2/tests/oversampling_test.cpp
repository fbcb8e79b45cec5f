// The oversampling control of the three plug-ins, through lv2_descriptor as a host drives them:
// the latency reported on the latency port is the delay of the output, the output stays finite
// for any input and any change of factor, does not depend on the host's block size or buffer
// sharing, and off is the module's bits again at once.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lv2/plugin_uris.h"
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
constexpr double kPi = 3.14159265358979323846;

using qvtest::floatBits;

// One plug-in with every port connected: its audio inputs all read `input`, its outputs go to
// one buffer each, and the clip factor (control or CV), level, oversampling and latency ports
// are fields the test sets and reads.
class Rig {
 public:
  Rig(const char* uri, double rate, uint32_t frames) : plugin_(uri, rate) {
    stereo_ = std::strcmp(uri, kStereo) == 0;
    cv_ = std::strcmp(uri, kMonoCv) == 0;
    outputs_.assign(stereo_ ? 2 : 1, std::vector<float>(frames, kNaN));
    clipSignal_.assign(frames, clip);
  }
  bool valid() const { return plugin_.valid(); }
  uint32_t channels() const { return stereo_ ? 2u : 1u; }
  const std::vector<float>& output(uint32_t channel) const { return outputs_[channel]; }

  // Frames [from, from + count) of `input` (and of the outputs), in blocks of `block`.
  void run(std::vector<float>& input, uint32_t from, uint32_t count, uint32_t block) {
    for (uint32_t i = from; i < from + count; ++i) clipSignal_[i] = clip;
    for (uint32_t done = from; done < from + count; done += block) {
      const uint32_t n = from + count - done < block ? from + count - done : block;
      connectAt(input, done);
      plugin_.run(n);
    }
  }
  void reactivate() { plugin_.reactivate(); }

  float clip = 0.01f;
  float level = 0.0f;
  float oversampling = 1.0f;
  float latency = -1.0f;

 private:
  void connectAt(std::vector<float>& input, uint32_t at) {
    if (stereo_) {
      plugin_.connect("in_l", &input[at]);
      plugin_.connect("in_r", &input[at]);
      plugin_.connect("out_l", &outputs_[0][at]);
      plugin_.connect("out_r", &outputs_[1][at]);
    } else {
      plugin_.connect("in", &input[at]);
      plugin_.connect("out", &outputs_[0][at]);
    }
    plugin_.connect("clip", cv_ ? static_cast<void*>(&clipSignal_[at]) : static_cast<void*>(&clip));
    plugin_.connect("level", &level);
    plugin_.connect("oversampling", &oversampling);
    plugin_.connect("latency", &latency);
  }

  PluginInstance plugin_;
  bool stereo_ = false;
  bool cv_ = false;
  std::vector<std::vector<float>> outputs_;
  std::vector<float> clipSignal_;
};

std::vector<float> sine(uint32_t frames, double hz, double rate, double amplitude) {
  std::vector<float> out(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate));
  }
  return out;
}

// Finite and non-finite samples, the float extremes and a loud sine beyond the curve's peak.
std::vector<float> awkwardMaterial(uint32_t frames) {
  std::vector<float> out = sine(frames, 3000.0, 48000.0, 1.7);
  const float specials[] = {kNaN, kInf, -kInf, 3.40282347e38f, -3e38f, 1e30f, 1e-45f, -0.0f};
  for (uint32_t i = 0; i < frames / 97; ++i) out[i * 97 + 13] = specials[i % 8];
  return out;
}

const char* const kPlugins[] = {kMono, kStereo, kMonoCv};

// At every factor, rate and plug-in, the reported latency is the output's delay: a quiet 1 kHz
// sine (where the curve is a gain of 1.0025) comes out as that gain times the input `latency`
// samples earlier, within the filters' ripple; one sample off would miss by 13 %. Off reports 0
// and is the module's bits.
TEST(Lv2Oversampling, TheReportedLatencyIsTheOutputsDelay) {
  const uint32_t frames = 4800;
  const double amplitude = 0.01;
  for (const char* uri : kPlugins) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      for (float factor : {1.0f, 2.0f, 4.0f, 8.0f}) {
        Rig rig(uri, rate, frames);
        ASSERT_TRUE(rig.valid());
        std::vector<float> in = sine(frames, 1000.0, rate, amplitude);
        rig.oversampling = factor;
        rig.run(in, 0, frames, 512);
        const double gain = 1.0 + 0.01 / 4.0;
        ASSERT_EQ(rig.latency, std::floor(rig.latency)) << uri << " at " << rate;
        ASSERT_GE(rig.latency, factor == 1.0f ? 0.0f : 1.0f);
        ASSERT_LT(rig.latency, 200.0f);
        const uint32_t latency = static_cast<uint32_t>(rig.latency);
        for (uint32_t c = 0; c < rig.channels(); ++c) {
          const std::vector<float>& out = rig.output(c);
          if (factor == 1.0f) {
            ASSERT_EQ(latency, 0u);
            for (uint32_t i = 0; i < frames; ++i) {
              ASSERT_EQ(floatBits(out[i]),
                        floatBits(qvtest::referenceClip(in[i], 0.01f)));
            }
            continue;
          }
          double worst[3] = {0.0, 0.0, 0.0};  // at latency - 1, latency, latency + 1
          for (uint32_t i = 1000; i < frames; ++i) {
            for (int lag = -1; lag <= 1; ++lag) {
              const double want = gain * in[i - latency - static_cast<uint32_t>(lag)];
              worst[lag + 1] = std::fmax(worst[lag + 1], std::fabs(out[i] - want));
            }
          }
          EXPECT_LT(worst[1], 1e-4 * amplitude) << uri << " at " << rate << " x" << factor;
          EXPECT_GT(worst[0], 0.05 * amplitude) << uri << " at " << rate << " x" << factor;
          EXPECT_GT(worst[2], 0.05 * amplitude) << uri << " at " << rate << " x" << factor;
        }
      }
    }
  }
}

// Non-finite and extreme input never makes the oversampled output non-finite, and the output
// has the same bits whatever the host's block size (the filters' state carries across blocks).
TEST(Lv2Oversampling, FiniteForAnyInputAndTheSameAtEveryBlockSize) {
  const uint32_t frames = 3000;
  for (const char* uri : kPlugins) {
    for (float factor : {2.0f, 4.0f, 8.0f}) {
      std::vector<std::vector<float>> first;
      for (uint32_t block : {3000u, 1u, 7u, 256u, 257u}) {
        Rig rig(uri, 48000.0, frames);
        ASSERT_TRUE(rig.valid());
        std::vector<float> in = awkwardMaterial(frames);
        rig.clip = 8.0f;
        rig.oversampling = factor;
        rig.run(in, 0, frames, block);
        for (uint32_t c = 0; c < rig.channels(); ++c) {
          const std::vector<float>& out = rig.output(c);
          for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << uri << " x" << factor << " frame " << i;
          }
          if (block == 3000u) {
            first.push_back(out);
            continue;
          }
          for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(floatBits(out[i]), floatBits(first[c][i]))
                << uri << " x" << factor << " block " << block << " frame " << i;
          }
        }
      }
    }
  }
}

// Stereo at 4x: separate buffers, in place, and the left output on the right input's buffer all
// give each channel what the mono plug-in gives it.
TEST(Lv2Oversampling, StereoChannelsAreTheMonoPluginsWithAnyBufferSharing) {
  const uint32_t frames = 2000;
  std::vector<float> left = sine(frames, 5000.0, 48000.0, 1.2);
  std::vector<float> right = sine(frames, 7100.0, 48000.0, -0.6);
  std::vector<float> want[2];
  for (int c = 0; c < 2; ++c) {
    Rig mono(kMono, 48000.0, frames);
    std::vector<float> in = c == 0 ? left : right;
    mono.clip = 6.0f;
    mono.oversampling = 4.0f;
    mono.run(in, 0, frames, 300);
    want[c] = mono.output(0);
  }
  enum Sharing { kSeparate, kInPlace, kLeftOutOnRightIn };
  for (Sharing sharing : {kSeparate, kInPlace, kLeftOutOnRightIn}) {
    PluginInstance plugin(kStereo, 48000.0);
    ASSERT_TRUE(plugin.valid());
    std::vector<float> inL = left, inR = right;
    std::vector<float> outL(frames, kNaN), outR(frames, kNaN);
    float* outLeft = sharing == kSeparate ? outL.data() : sharing == kInPlace ? inL.data()
                                                                              : inR.data();
    float* outRight = sharing == kInPlace ? inR.data() : outR.data();
    float clip = 6.0f, level = 0.0f, oversampling = 4.0f, latency = 0.0f;
    for (uint32_t done = 0; done < frames; done += 300) {
      const uint32_t n = frames - done < 300 ? frames - done : 300;
      plugin.connect("in_l", inL.data() + done);
      plugin.connect("in_r", inR.data() + done);
      plugin.connect("out_l", outLeft + done);
      plugin.connect("out_r", outRight + done);
      plugin.connect("clip", &clip);
      plugin.connect("level", &level);
      plugin.connect("oversampling", &oversampling);
      plugin.connect("latency", &latency);
      plugin.run(n);
    }
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(floatBits(outLeft[i]), floatBits(want[0][i])) << "sharing " << sharing << " " << i;
      ASSERT_EQ(floatBits(outRight[i]), floatBits(want[1][i])) << "sharing " << sharing << " " << i;
    }
  }
}

// The factor changes every 20 ms, to every factor and to values between, beyond and NaN. Each
// change fades the level out on the old path and back in on the new one over the 5 ms glide; from
// then on the block reports the new factor's latency, and off is the module's bits again. The
// output stays finite throughout, and no sample steps further from the one before than the
// steady output ever does: a change does not click.
TEST(Lv2Oversampling, ChangingTheFactorFadesThroughSilenceWithoutAStep) {
  const uint32_t block = 960;
  const uint32_t settled = 2 * 240 + 8;  // the fades out and in at 48 kHz, and a chunk's rounding
  struct Step {
    float value;
    float factor;
  };
  const Step steps[] = {{1.0f, 1}, {2.0f, 2}, {8.0f, 8}, {4.0f, 4}, {1.0f, 1}, {3.0f, 4},
                        {kNaN, 1}, {100.0f, 8}, {2.4f, 2}, {-5.0f, 1}, {kInf, 8}, {0.0f, 1}};
  const uint32_t frames = block * (sizeof steps / sizeof steps[0]);
  for (const char* uri : kPlugins) {
    float latencyOf[9] = {};
    for (int factor : {1, 2, 4, 8}) {
      Rig probe(uri, 48000.0, block);
      std::vector<float> in(block, 0.0f);
      probe.oversampling = static_cast<float>(factor);
      probe.run(in, 0, block, block);
      latencyOf[factor] = probe.latency;
    }
    Rig rig(uri, 48000.0, frames);
    ASSERT_TRUE(rig.valid());
    std::vector<float> in = sine(frames, 500.0, 48000.0, 0.5);
    const std::vector<float> original = in;
    rig.clip = 4.0f;
    double steadyStep = 0.0;  // the largest step of the output of the first, settled block
    double largestStep = 0.0;
    for (uint32_t s = 0; s < sizeof steps / sizeof steps[0]; ++s) {
      rig.oversampling = steps[s].value;
      rig.run(in, s * block, block, block);
      EXPECT_EQ(rig.latency, latencyOf[static_cast<int>(steps[s].factor)]) << uri << " step " << s;
      for (uint32_t c = 0; c < rig.channels(); ++c) {
        for (uint32_t i = s * block; i < (s + 1) * block; ++i) {
          const float y = rig.output(c)[i];
          ASSERT_TRUE(std::isfinite(y)) << uri << " frame " << i;
          const double step = i > 0 ? std::fabs(y - rig.output(c)[i - 1]) : 0.0;
          if (s == 0) steadyStep = std::fmax(steadyStep, step);
          largestStep = std::fmax(largestStep, step);
          if (steps[s].factor == 1 && i >= s * block + settled) {
            ASSERT_EQ(floatBits(y),
                      floatBits(qvtest::referenceClip(original[i], 4.0f)))
                << uri << " frame " << i;
          }
        }
      }
    }
    EXPECT_GT(steadyStep, 0.01) << uri;
    EXPECT_LE(largestStep, 1.5 * steadyStep) << uri;
  }
}

// The oversampled path flushes subnormals, so that its float filters do not slow down on a
// decaying tail: a subnormal sine comes out as exact zeros, never as subnormals; and whatever
// the host's floating-point modes, they are the same after run().
TEST(Lv2Oversampling, SubnormalsAreFlushedAndTheHostsModesSurvive) {
  const uint32_t frames = 2000;
  const unsigned hostModes[] = {platform::kMxcsrMasks,
                                platform::kMxcsrMasks | platform::kMxcsrRoundUp,
                                platform::kMxcsrMasks | platform::kMxcsrFlushToZero |
                                    platform::kMxcsrDenormalsAreZero};
  for (const char* uri : kPlugins) {
    for (unsigned mode : hostModes) {
      Rig rig(uri, 48000.0, frames);
      ASSERT_TRUE(rig.valid());
      std::vector<float> in = sine(frames, 1000.0, 48000.0, 1e-39);
      rig.clip = 4.0f;
      rig.oversampling = 2.0f;
      const unsigned saved = _mm_getcsr();
      _mm_setcsr(mode);
      rig.run(in, 0, frames, 512);
      const unsigned after = _mm_getcsr() & ~platform::kMxcsrFlags;
      _mm_setcsr(saved);
      EXPECT_EQ(after, mode) << uri;
      for (uint32_t c = 0; c < rig.channels(); ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
          ASSERT_EQ(rig.output(c)[i], 0.0f) << uri << " frame " << i;
        }
      }
    }
  }
}

// Re-activation clears the filters: what follows is what a new instance renders.
TEST(Lv2Oversampling, ReactivationStartsTheFiltersAfresh) {
  const uint32_t frames = 1500;
  for (const char* uri : kPlugins) {
    Rig fresh(uri, 48000.0, frames);
    Rig used(uri, 48000.0, frames);
    ASSERT_TRUE(fresh.valid() && used.valid());
    std::vector<float> loud = sine(frames, 9000.0, 48000.0, 3.0);
    std::vector<float> in = sine(frames, 440.0, 48000.0, 0.5);
    for (Rig* rig : {&fresh, &used}) {
      rig->clip = 3.0f;
      rig->oversampling = 4.0f;
    }
    used.run(loud, 0, frames, 256);
    used.reactivate();
    used.run(in, 0, frames, 256);
    fresh.run(in, 0, frames, 256);
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(floatBits(used.output(0)[i]), floatBits(fresh.output(0)[i])) << uri << " " << i;
    }
  }
}

// A jump of the clip factor still glides at 4x: on a DC level the output moves from one value
// to the other with no sample-to-sample step above an eighth of the way.
TEST(Lv2Oversampling, AClipFactorJumpStillGlides) {
  const uint32_t frames = 4800;
  for (const char* uri : {kMono, kStereo}) {
    Rig rig(uri, 48000.0, frames);
    ASSERT_TRUE(rig.valid());
    std::vector<float> in(frames, 0.5f);
    rig.oversampling = 4.0f;
    rig.clip = 0.01f;
    rig.run(in, 0, 2400, 512);
    rig.clip = 100.0f;
    rig.run(in, 2400, 2400, 512);
    const std::vector<float>& out = rig.output(0);
    const double way = std::fabs(out[frames - 1] - out[2399]);
    ASSERT_GT(way, 0.3);
    double largest = 0.0;
    for (uint32_t i = 2400; i < frames; ++i) largest = std::fmax(largest, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(largest, way / 8) << uri;
  }
}

}  // namespace
}  // namespace quorvantine_lv2
