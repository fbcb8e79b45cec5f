// The held-clip-factor kernels against the per-sample kernel of the same path, fed a clip buffer
// full of the same value: every path, every clip factor of a table that holds the values where
// 1/k and k*0.25 + 1 are not ordinary numbers, input material with the same kind of values, every
// length from 0 to 9 and longer ones, every start within a vector, and in place. The stored bits
// must be the same, except where both the input and the clip factor are NaN: which NaN a
// multiplication passes on then depends on the operand order that the compiler picks, and a NaN
// output's payload is not part of the result. Nothing outside the block may be written.
//
// Random material almost never shows a regrouped product, a fused multiply-add or a reciprocal
// in place of the division, so the pairs of clip_hard_cases.h are played too, at every position.
//
// White-box, and with no module: the kernels are not reachable through the module's exports (it
// never holds its clip factor). Built for the i386 targets and for the LV2 plug-in's x86-64.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clipper/clip_kernels.h"
#include "clipper/held_clip_kernels.h"
#include "tools/clip_cases/clip_hard_cases.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace {

using clipper::ClipIsa;

using qvhost::floatBits;
using qvhost::floatFromBits;
using qvhost::sampleText;

// Clip factors: in and around the control's range, both zeros (1/k is an infinity), NaNs of
// both signs and other payloads, signalling included (every step must pass k's payload on), the
// infinities (1/k is a zero, g infinite), subnormals (exact, normal doubles), the float extremes.
const uint32_t kClipBits[] = {
    0x40800000u /* 4 */,        0x40800001u /* the float after 4 */,
    0x3C23D70Au /* 0.01 */,     0x42C80000u /* 100 */,
    0x3F800000u /* 1 */,        0xC0800000u /* -4 */,
    0x00000000u /* +0 */,       0x80000000u /* -0 */,
    0x7FC00000u /* NaN */,      0x7FC00001u /* NaN, payload 1 */,
    0xFFC12345u /* -NaN */,     0x7FA00001u /* signalling NaN */,
    0x7F800000u /* +inf */,     0xFF800000u /* -inf */,
    0x00000001u /* smallest subnormal */, 0x807FFFFFu /* largest negative subnormal */,
    0x00800000u /* smallest normal */,    0x7F7FFFFFu /* largest float */,
    0xFF7FFFFFu /* most negative float */, 0x0DA24260u /* 1e-30 */,
};

// Audio, then the same kinds of values as the clip factors, then any bit pattern.
std::vector<float> inputMaterial() {
  std::mt19937 rng(0x4E1Du);
  std::uniform_real_distribution<float> audio(-1.5f, 1.5f);
  std::vector<float> x;
  for (int32_t i = 0; i < 160; ++i) x.push_back(audio(rng));
  for (uint32_t bits : kClipBits) x.push_back(floatFromBits(bits));
  for (uint32_t bits : {0x3F800000u, 0xBF800000u, 0x41000000u, 0x7F000000u, 0x7FFFFFFFu,
                        0xFFFFFFFFu, 0x80000001u, 0x00400000u}) {
    x.push_back(floatFromBits(bits));
  }
  for (int32_t i = 0; i < 160; ++i) x.push_back(floatFromBits(static_cast<uint32_t>(rng())));
  return x;
}

std::vector<ClipIsa> pathsThisProcessorRuns() {
  std::vector<ClipIsa> paths = {ClipIsa::kScalar, ClipIsa::kSse2};
  if (clipper::clipIsaFor(clipper::readCpuFeatures()) == ClipIsa::kAvx) {
    paths.push_back(ClipIsa::kAvx);
  }
  return paths;
}

constexpr float kSentinel = -12345.5f;
constexpr int32_t kGuard = 8;  // sentinels before and after every block

// Fails with the first difference between the per-sample and the held kernel of `isa` on
// `count` samples of `x` from `start`, with the block stored at `outStart` in its own buffer
// (or in place, over a copy of the input, when `inPlace`).
void expectHeldMatchesPerSample(ClipIsa isa, float k, const std::vector<float>& x, int32_t start,
                                int32_t count, int32_t outStart, bool inPlace) {
  const std::vector<float> clip(static_cast<size_t>(count) + 1, k);
  std::vector<float> expected(static_cast<size_t>(count) + 1);
  clipper::clipKernelFor(isa)(x.data() + start, clip.data(), expected.data(), count);

  std::vector<float> buffer(static_cast<size_t>(kGuard + outStart + count + kGuard), kSentinel);
  float* out = buffer.data() + kGuard + outStart;
  const float* in = x.data() + start;
  if (inPlace) {
    std::memcpy(out, in, sizeof(float) * static_cast<size_t>(count));
    in = out;
  }
  clipper::heldClipKernelFor(isa)(in, k, out, count);

  const std::string where = std::string(clipper::clipIsaName(isa)) + ", k " + sampleText(k) +
                            ", start " + std::to_string(start) + ", count " +
                            std::to_string(count) + ", out at " + std::to_string(outStart) +
                            (inPlace ? " in place" : "");
  for (int32_t i = 0; i < count; ++i) {
    const float sample = x[static_cast<size_t>(start + i)];
    const bool bothNaN = std::isnan(sample) && std::isnan(k);
    const bool same = bothNaN ? std::isnan(out[i]) : floatBits(out[i]) == floatBits(expected[i]);
    ASSERT_TRUE(same) << where << ": at " << i << " for x " << sampleText(sample) << " stored "
                      << sampleText(out[i]) << " instead of " << sampleText(expected[i]);
  }
  for (size_t i = 0; i < buffer.size(); ++i) {
    const bool inBlock = i >= static_cast<size_t>(kGuard + outStart) &&
                         i < static_cast<size_t>(kGuard + outStart + count);
    if (!inBlock) {
      ASSERT_EQ(floatBits(buffer[i]), floatBits(kSentinel)) << where << ": wrote outside the block";
    }
  }
}

TEST(HeldClipKernel, StoresThePerSampleKernelsBitsOnEveryPathForShortBlocksAtEveryStart) {
  const std::vector<float> x = inputMaterial();
  for (ClipIsa isa : pathsThisProcessorRuns()) {
    for (uint32_t kBits : kClipBits) {
      // Lengths 0 to 9 cover an empty block, every tail of the packed paths and a packed step
      // followed by each tail; the starts put the first sample at each position of a vector.
      for (int32_t count = 0; count <= 9; ++count) {
        for (int32_t start = 0; start < 4; ++start) {
          for (int32_t from = start; from + count <= static_cast<int32_t>(x.size()); from += 37) {
            expectHeldMatchesPerSample(isa, floatFromBits(kBits), x, from, count, (start + 1) % 4,
                                       false);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

TEST(HeldClipKernel, StoresThePerSampleKernelsBitsOnEveryPathForLongBlocksAndInPlace) {
  const std::vector<float> x = inputMaterial();
  const int32_t length = static_cast<int32_t>(x.size());
  for (ClipIsa isa : pathsThisProcessorRuns()) {
    for (uint32_t kBits : kClipBits) {
      for (int32_t start = 0; start < 4; ++start) {
        for (int32_t count : {31, 256, length - start}) {
          for (bool inPlace : {false, true}) {
            expectHeldMatchesPerSample(isa, floatFromBits(kBits), x, start, count, 3 - start, inPlace);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Each hard pair's x at every position of a block of 9, the rest of the block audio, with the
// pair's k held: a wrong step in the held path's vector body or tail stores another float.
TEST(HeldClipKernel, StoresThePerSampleKernelsBitsForTheHardPairs) {
  const std::vector<float> audio = inputMaterial();
  for (ClipIsa isa : pathsThisProcessorRuns()) {
    for (const qvcases::HardClipCase& pair : qvcases::kHardClipCases) {
      for (int32_t position = 0; position < 9; ++position) {
        std::vector<float> x(audio.begin(), audio.begin() + 9);
        x[static_cast<size_t>(position)] = floatFromBits(pair.xBits);
        expectHeldMatchesPerSample(isa, floatFromBits(pair.kBits), x, 0, 9, 0, false);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
