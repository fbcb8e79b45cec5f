// The process functions evaluate with the floating-point environment the host has set and hand
// it back untouched: rounding, exception masks, flush and denormal modes, and the x87 control
// word are the same after a call, and the results are those of the caller's rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/clip_reference.h"
#include "tests/support/module_under_test.h"
#include "tests/support/fp_environment.h"

namespace {

using qvtest::sampleText;
using qvtest::referenceClip;

using qvtest::kMxcsrDenormalsAreZero;
using qvtest::kMxcsrFlags;
using qvtest::kMxcsrFlushToZero;
using qvtest::kMxcsrInexactFlag;
using qvtest::kMxcsrInexactMask;
using qvtest::kMxcsrMasks;
using qvtest::kMxcsrRoundDown;
using qvtest::kMxcsrRoundTowardZero;
using qvtest::kMxcsrRoundUp;

// x87 control word: masks 0-5, precision 8-9 (0 = 24 bits), rounding 10-11.
constexpr uint16_t kX87AllMasks = 0x007F;  // bit 6 is reserved and reads as 1
constexpr uint16_t kX87Precision24RoundDown = 0x0400;
constexpr uint16_t kX87Precision53RoundUp = 0x0A00;

// The whole MXCSR, flags included, and the x87 control word.
struct FpState {
  uint32_t mxcsr;
  uint16_t x87;
};

enum class Inputs { kAudio, kEverything };

struct Environment {
  const char* what;
  FpState state;
  // Sources of exceptions that the environment leaves unmasked must not be fed to it.
  Inputs inputs;
};

// Every environment has all flags of its masked exceptions raised already: arithmetic can only
// raise flags, so the whole MXCSR must read back exactly as it was set.
const Environment kEnvironments[] = {
    {"nearest, all masked, all flags raised", {kMxcsrMasks | kMxcsrFlags, kX87AllMasks | 0x0300},
     Inputs::kEverything},
    {"toward zero, flush to zero, denormals are zero",
     {kMxcsrMasks | kMxcsrFlags | kMxcsrRoundTowardZero | kMxcsrFlushToZero | kMxcsrDenormalsAreZero,
      kX87AllMasks | kX87Precision24RoundDown},
     Inputs::kEverything},
    {"down, x87 at 53 bits rounding up",
     {kMxcsrMasks | kMxcsrFlags | kMxcsrRoundDown, kX87AllMasks | kX87Precision53RoundUp},
     Inputs::kEverything},
    // Every exception but inexact unmasked: audio raises none of them, and a kernel that
    // computed padding lanes or touched samples outside the block would trap here.
    {"up, only inexact masked", {kMxcsrInexactMask | kMxcsrInexactFlag | kMxcsrRoundUp, kX87AllMasks},
     Inputs::kAudio},
};

std::vector<float> audioSamples(std::mt19937& rng, size_t count, bool clipFactor) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> samples(count);
  for (float& sample : samples) {
    sample = clipFactor ? 0.01f + 99.99f * unit(rng) * unit(rng) : 3.0f * unit(rng) - 1.5f;
  }
  return samples;
}

// Normal audio plus every kind of special value, in both inputs.
std::vector<float> everySample(std::mt19937& rng, size_t count) {
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 3e38f, -3e38f, 1e30f, -4.0f,
                            qvtest::floatFromBits(0x7F800000u), qvtest::floatFromBits(0xFF800000u),
                            qvtest::floatFromBits(0x7FC00000u), 1e-30f};
  std::vector<float> samples = audioSamples(rng, count, false);
  for (size_t i = 0; i < count; i += 3) samples[i] = specials[(i / 3) % (sizeof specials / sizeof specials[0])];
  return samples;
}

class ClipFpEnvironmentTest : public qvtest::ModuleTest {};

TEST_F(ClipFpEnvironmentTest, ProcessCallsKeepTheCallersEnvironmentAndRoundAsItSays) {
  constexpr int32_t kFrames = 256;
  std::mt19937 rng(20261218);
  for (const Environment& environment : kEnvironments) {
    SCOPED_TRACE(environment.what);
    const bool audio = environment.inputs == Inputs::kAudio;
    const std::vector<float> x = audio ? audioSamples(rng, kFrames, false) : everySample(rng, kFrames);
    const std::vector<float> k = audio ? audioSamples(rng, kFrames, true) : everySample(rng, kFrames);

    for (bool steady : {false, true}) {
      auto instance = openInstance(kFrames);
      ASSERT_NE(instance, nullptr);
      if (steady) {
        instance->buffer(0)->data()[0] = 0.5f;
        instance->setBlockSize(1 << 30);
        instance->sendPinStatus(0, PIN_STATUS_STEADY);
      }
      float* in = instance->buffer(0)->data();
      float* clip = instance->buffer(1)->data();
      const float* out = instance->buffer(2)->data();
      std::vector<float> expected(kFrames);
      FpState after{};
      {
        qvtest::ScopedFpControl scoped(environment.state.x87, environment.state.mxcsr);
        for (int32_t i = 0; i < kFrames; ++i) expected[i] = referenceClip(x[i], k[i]);
        // Every length from 1 to 40 at offsets 0 to 3, then the whole block at once.
        for (int32_t frames = 1; frames <= 40; ++frames) {
          for (int32_t offset = 0; offset < 4; ++offset) {
            for (int32_t i = 0; i < frames; ++i) {
              in[offset + i] = x[offset + i];
              clip[offset + i] = k[offset + i];
            }
            instance->process(offset, frames);
          }
        }
        for (int32_t i = 0; i < kFrames; ++i) {
          in[i] = x[i];
          clip[i] = k[i];
        }
        instance->process(0, kFrames);
        after = {qvtest::readMxcsr(), qvtest::readX87ControlWord()};
      }
      EXPECT_EQ(after.mxcsr, environment.state.mxcsr) << std::hex << "MXCSR changed";
      EXPECT_EQ(after.x87, environment.state.x87) << std::hex << "x87 control word changed";
      for (int32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(qvtest::sameSample(expected[i], out[i]))
            << "x " << sampleText(x[i]) << ", k " << sampleText(k[i]) << ": expected "
            << sampleText(expected[i]) << ", stored " << sampleText(out[i])
            << (steady ? " (steady)" : " (streaming)");
      }
    }
  }
}

}  // namespace
