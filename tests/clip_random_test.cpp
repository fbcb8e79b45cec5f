// Millions of random sample pairs through the process entry, compared bit for bit with the
// step-by-step reference: several distributions, blocks of odd lengths at odd offsets, buffers
// at every relative alignment, and the output buffer separate from or the same as an input.
// The suite runs once per module build, so each instruction-set path gets the same pairs.
// One distribution holds the clip factor over runs of random length, as a knob does, and steps
// it between values that include the zeros, NaNs, infinities and subnormals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/material_size.h"
#include "verification/clip_reference.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::sampleText;
using qvtest::floatFromBits;
using qvtest::referenceClip;

#if defined(_WIN32)
constexpr int64_t kFullPairsPerDistribution = int64_t{1} << 19;  // under wine: the same paths, fewer
#else
constexpr int64_t kFullPairsPerDistribution = int64_t{1} << 21;
#endif
// Short material (valgrind): every distribution, block length, offset and alignment is still
// drawn, in some hundreds of blocks.
const int64_t kPairsPerDistribution = qvtest::materialSize(kFullPairsPerDistribution, int64_t{1} << 17);
constexpr int32_t kLongestBlock = 4099;
constexpr int32_t kLargestOffset = 19;
constexpr int32_t kShiftsPerAlignment = 8;  // 32 bytes of relative alignment, in floats
constexpr int32_t kTail = 8;                // checked samples after the block

enum class Distribution { kAllFinite, kAudio, kLogUniform, kWithSpecials, kHeldClipFactor };

std::string distributionName(const testing::TestParamInfo<Distribution>& info) {
  switch (info.param) {
    case Distribution::kAllFinite: return "AllFiniteBitPatterns";
    case Distribution::kAudio: return "AudioRange";
    case Distribution::kLogUniform: return "LogUniformMagnitudes";
    case Distribution::kWithSpecials: return "WithSpecials";
    case Distribution::kHeldClipFactor: return "HeldClipFactor";
  }
  return "Unknown";
}

class PairSource {
 public:
  PairSource(Distribution distribution, uint32_t seed) : distribution_(distribution), rng_(seed) {}

  void next(float* x, float* k) {
    switch (distribution_) {
      case Distribution::kAllFinite:
        *x = anyFinite();
        *k = anyFinite();
        return;
      case Distribution::kAudio:
        // Input around full scale, now and then exactly silent; clip factor over its declared
        // range, log-uniform.
        *x = unit(rng_) < 1.0 / 64 ? 0.0f : static_cast<float>(3.0 * unit(rng_) - 1.5);
        *k = static_cast<float>(std::pow(10.0, 4.0 * unit(rng_) - 2.0));
        return;
      case Distribution::kLogUniform:
        *x = logUniform();
        *k = logUniform();
        return;
      case Distribution::kWithSpecials:
        *x = unit(rng_) < 0.125 ? special() : logUniform();
        *k = unit(rng_) < 0.125 ? special() : logUniform();
        return;
      case Distribution::kHeldClipFactor:
        *x = unit(rng_) < 0.125 ? special() : logUniform();
        *k = heldClip();
        return;
    }
  }

 private:
  float anyFinite() {
    for (;;) {
      const uint32_t bits = static_cast<uint32_t>(rng_());
      if ((bits & 0x7F800000u) != 0x7F800000u) return floatFromBits(bits);
    }
  }
  // Sign random, magnitude 2^u with u uniform over the whole float range, subnormals included.
  float logUniform() {
    const int exponent = static_cast<int>(rng_() % 277) - 149;  // -149 ... 127
    const double mantissa = 1.0 + unit(rng_);
    float value = static_cast<float>(std::ldexp(mantissa, exponent));
    if (std::isinf(value)) value = std::numeric_limits<float>::max();
    return (rng_() & 1u) != 0 ? -value : value;
  }
  float special() {
    static const uint32_t kSpecialBits[] = {
        0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u,
        0x7FA12345u /* signalling */, 0x00000001u, 0x80000001u, 0x007FFFFFu, 0x00800000u,
        0x7F7FFFFFu, 0xFF7FFFFFu, 0xC0800000u /* -4 */, 0x3F800000u, 0xBF800000u};
    return floatFromBits(kSpecialBits[rng_() % (sizeof kSpecialBits / sizeof kSpecialBits[0])]);
  }

  // The same clip factor for a run of 1 to 9 samples (every phase of a vector), of a block's
  // worth, or of up to 300; a new value every run, special in a quarter of them.
  float heldClip() {
    if (heldFor_ == 0) {
      static const int32_t kRunLengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 64, 65};
      heldFor_ = rng_() % 3 == 0 ? 1 + static_cast<int32_t>(rng_() % 300)
                                 : kRunLengths[rng_() % (sizeof kRunLengths / sizeof kRunLengths[0])];
      held_ = rng_() % 4 == 0 ? special() : logUniform();
    }
    --heldFor_;
    return held_;
  }

  Distribution distribution_;
  std::mt19937 rng_;
  float held_ = 0.0f;
  int32_t heldFor_ = 0;
  std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// Host-owned memory for one buffer: 32-byte aligned, so that a shift of 0 to 7 floats sets the
// buffer's alignment exactly.
class AlignedArena {
 public:
  explicit AlignedArena(size_t floats) : storage_(floats + kShiftsPerAlignment) {
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    base_ = storage_.data() + ((32 - address % 32) % 32) / sizeof(float);
  }
  float* at(int32_t shift) { return base_ + shift; }

 private:
  std::vector<float> storage_;
  float* base_;
};

enum class Aliasing { kSeparate, kOutputIsInput, kOutputIsClip };

class ClipRandomTest : public qvtest::ModuleTest, public testing::WithParamInterface<Distribution> {};

TEST_P(ClipRandomTest, MatchesReferenceForEveryLengthOffsetAndAlignment) {
  SCOPED_TRACE("module " + qvtest::defaultModulePath());
  auto instance = openInstance(16);
  ASSERT_NE(instance, nullptr);
  const uint32_t seed = 0x5EED0000u + static_cast<uint32_t>(GetParam());
  PairSource pairs(GetParam(), seed);
  std::mt19937 layoutRng(seed ^ 0xA5A5A5A5u);

  const size_t span = kShiftsPerAlignment + kLargestOffset + kLongestBlock + kTail;
  AlignedArena inArena(span), clipArena(span), outArena(span);
  std::vector<float> x(kLongestBlock), k(kLongestBlock), expected(kLongestBlock);
  const float sentinel = qvhost::GuardedBuffer::sentinel();

  int64_t done = 0;
  int64_t failures = 0;
  while (done < kPairsPerDistribution && failures < 10) {
    // Mostly short blocks of every length; now and then a long one.
    const int32_t frames = layoutRng() % 16 == 0 ? 1 + static_cast<int32_t>(layoutRng() % kLongestBlock)
                                                 : 1 + static_cast<int32_t>(layoutRng() % 67);
    const int32_t offset = static_cast<int32_t>(layoutRng() % (kLargestOffset + 1));
    const auto aliasing = static_cast<Aliasing>(layoutRng() % 3);
    float* in = inArena.at(static_cast<int32_t>(layoutRng() % kShiftsPerAlignment));
    float* clip = clipArena.at(static_cast<int32_t>(layoutRng() % kShiftsPerAlignment));
    float* out = outArena.at(static_cast<int32_t>(layoutRng() % kShiftsPerAlignment));
    if (aliasing == Aliasing::kOutputIsInput) out = in;
    if (aliasing == Aliasing::kOutputIsClip) out = clip;

    const int32_t end = offset + frames + kTail;
    for (int32_t i = 0; i < end; ++i) out[i] = sentinel;
    for (int32_t i = 0; i < frames; ++i) {
      pairs.next(&x[i], &k[i]);
      in[offset + i] = x[i];
      clip[offset + i] = k[i];
      expected[i] = referenceClip(x[i], k[i]);
    }
    qvtest::bindClipBuffers(*instance, in, clip, out);
    instance->process(offset, frames);

    for (int32_t i = 0; i < frames && failures < 10; ++i) {
      if (!qvtest::sameSample(expected[i], out[offset + i])) {
        ++failures;
        ADD_FAILURE() << "x " << sampleText(x[i]) << ", k " << sampleText(k[i])
                      << ": expected " << sampleText(expected[i]) << ", stored "
                      << sampleText(out[offset + i]) << " (position " << i << " of "
                      << frames << ", offset " << offset << ", aliasing "
                      << static_cast<int>(aliasing) << ")";
      }
    }
    // Nothing outside the block changes: the samples before it and after it keep the sentinel,
    // and an input that is not the output keeps its samples.
    for (int32_t i = 0; i < offset; ++i) {
      if (!qvhost::GuardedBuffer::isSentinel(out[i])) {
        ++failures;
        ADD_FAILURE() << "output position " << i << " before the block was written (offset "
                      << offset << ")";
      }
    }
    for (int32_t i = offset + frames; i < end; ++i) {
      if (!qvhost::GuardedBuffer::isSentinel(out[i])) {
        ++failures;
        ADD_FAILURE() << "output position " << i - offset << " after a block of " << frames
                      << " was written";
      }
    }
    if (aliasing != Aliasing::kOutputIsClip) {
      for (int32_t i = 0; i < frames; ++i) {
        if (qvtest::floatBits(clip[offset + i]) != qvtest::floatBits(k[i])) {
          ++failures;
          ADD_FAILURE() << "clip-factor sample " << i << " changed";
          break;
        }
      }
    }
    done += frames;
  }
  EXPECT_EQ(failures, 0) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Distributions, ClipRandomTest,
                         testing::Values(Distribution::kAllFinite, Distribution::kAudio,
                                         Distribution::kLogUniform, Distribution::kWithSpecials,
                                         Distribution::kHeldClipFactor),
                         distributionName);

}  // namespace
