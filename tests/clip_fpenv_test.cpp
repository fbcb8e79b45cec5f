// The process functions evaluate with the floating-point environment the host has set and hand
// it back untouched: rounding, exception masks, flush and denormal modes, and the x87 control
// word are the same after a call, and the results are those of the caller's rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/clip_reference.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::describeSample;
using qvtest::referenceClip;

// MXCSR: exception flags 0-5, DAZ 6, exception masks 7-12, rounding 13-14, FTZ 15.
constexpr uint32_t kAllFlags = 0x003F;
constexpr uint32_t kInexactFlag = 0x0020;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kAllMasks = 0x1F80;
constexpr uint32_t kInexactMask = 0x1000;
constexpr uint32_t kRoundDown = 0x2000;
constexpr uint32_t kRoundUp = 0x4000;
constexpr uint32_t kRoundTowardZero = 0x6000;
constexpr uint32_t kFlushToZero = 0x8000;
// x87 control word: masks 0-5, precision 8-9 (0 = 24 bits), rounding 10-11.
constexpr uint16_t kX87AllMasks = 0x007F;  // bit 6 is reserved and reads as 1
constexpr uint16_t kX87Precision24RoundDown = 0x0400;
constexpr uint16_t kX87Precision53RoundUp = 0x0A00;

uint32_t readMxcsr() {
  uint32_t value;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}
void writeMxcsr(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }
uint16_t readX87Control() {
  uint16_t value;
  __asm__ __volatile__("fnstcw %0" : "=m"(value));
  return value;
}
void writeX87Control(uint16_t value) { __asm__ __volatile__("fldcw %0" : : "m"(value)); }

struct FpState {
  uint32_t mxcsr;
  uint16_t x87;
};

// Sets an environment for the scope and restores the test's own afterwards.
class ScopedFpState {
 public:
  explicit ScopedFpState(FpState state) : saved_{readMxcsr(), readX87Control()} {
    writeX87Control(state.x87);
    writeMxcsr(state.mxcsr);
  }
  ~ScopedFpState() {
    writeMxcsr(saved_.mxcsr);
    writeX87Control(saved_.x87);
  }
  ScopedFpState(const ScopedFpState&) = delete;
  ScopedFpState& operator=(const ScopedFpState&) = delete;

 private:
  FpState saved_;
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
    {"nearest, all masked, all flags raised", {kAllMasks | kAllFlags, kX87AllMasks | 0x0300},
     Inputs::kEverything},
    {"toward zero, flush to zero, denormals are zero",
     {kAllMasks | kAllFlags | kRoundTowardZero | kFlushToZero | kDenormalsAreZero,
      kX87AllMasks | kX87Precision24RoundDown},
     Inputs::kEverything},
    {"down, x87 at 53 bits rounding up", {kAllMasks | kAllFlags | kRoundDown, kX87AllMasks | kX87Precision53RoundUp},
     Inputs::kEverything},
    // Every exception but inexact unmasked: audio raises none of them, and a kernel that
    // computed padding lanes or touched samples outside the block would trap here.
    {"up, only inexact masked", {kInexactMask | kInexactFlag | kRoundUp, kX87AllMasks},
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
        ScopedFpState scoped(environment.state);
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
        after = {readMxcsr(), readX87Control()};
      }
      EXPECT_EQ(after.mxcsr, environment.state.mxcsr) << std::hex << "MXCSR changed";
      EXPECT_EQ(after.x87, environment.state.x87) << std::hex << "x87 control word changed";
      for (int32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(qvtest::sameSample(expected[i], out[i]))
            << "x " << describeSample(x[i]) << ", k " << describeSample(k[i]) << ": expected "
            << describeSample(expected[i]) << ", stored " << describeSample(out[i])
            << (steady ? " (steady)" : " (streaming)");
      }
    }
  }
}

}  // namespace
