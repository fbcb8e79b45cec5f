// The bounded kernels of every vector width, white-box: the plug-ins reach only the one they
// measure fastest. A width that this processor lacks is skipped, and the skip says so. At a level of 1 each stores the module's transfer at the clip factor held to
// the range, and +0 for a non-finite input; at any level every path stores the scalar path's
// bits. Blocks of every length from 0 to 9 and longer ones, at every start within a vector and in
// place; nothing outside the block may be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_factor_range.h"
#include "tools/clip_cases/clip_hard_cases.h"
#include "tools/hostlib/hosting/sample_bits.h"
#include "verification/clip_reference.h"

namespace {

using clipper::ClipIsa;
using qvhost::floatBits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kGuard = -12345.0f;

std::vector<float> inputMaterial() {
  std::vector<float> in = {0.0f,  -0.0f, 1e-45f, -1e-40f, 0.5f,    -1.0f,          kInf,
                           1.0f,  -kInf, kNaN,   3e38f,   -kNaN,   -3.40282347e38f, 1e30f,
                           0.25f, 188.982239f};
  // The special values again among music-like samples, so that they also reach the packed paths'
  // steady loops and their last steps, not only their first.
  const size_t specials = in.size();
  for (int i = 0; i < 300; ++i) {
    in.push_back(i % 23 == 11 ? in[(i / 23) % specials]
                              : static_cast<float>(1.7 * std::sin(0.0137 * i)));
  }
  return in;
}

// Clip factors a sample: within the range, at its ends, and everything a user could send.
std::vector<float> clipMaterial(size_t n) {
  const float values[] = {4.0f, 0.01f, 100.0f, 0.0f, -0.0f, -4.0f, kNaN, kInf,
                          -kInf, 1e-30f, 1e30f, 2.5f, 0.3f, 57.0f, 1.0f};
  std::vector<float> clip(n);
  for (size_t i = 0; i < n; ++i) clip[i] = values[(i * 7) % (sizeof values / sizeof values[0])];
  return clip;
}

float moduleAtUnitLevel(float x, float k) {
  if (!std::isfinite(x)) return 0.0f;
  return qvtest::referenceClip(x, clipper::clampToClipFactorRange(k));
}

// Runs `run` over positions [start, start + count) of a copy of `in`, writing into a buffer of
// guards or, in place, into the copy itself, and compares the whole buffer: `want` inside the
// block, and outside it what was there before.
template <typename Run>
void expectBlock(const std::vector<float>& in, size_t start, size_t count, bool inPlace,
                 const std::vector<float>& want, const char* path, Run run) {
  std::vector<float> input = in;
  std::vector<float> out(in.size(), kGuard);
  std::vector<float>& result = inPlace ? input : out;
  run(input.data() + start, result.data() + start, static_cast<int32_t>(count));
  for (size_t i = 0; i < in.size(); ++i) {
    const bool inside = i >= start && i < start + count;
    const float expected = inside ? want[i - start] : (inPlace ? in[i] : kGuard);
    ASSERT_EQ(floatBits(result[i]), floatBits(expected))
        << path << (inPlace ? " in place" : "") << ", start " << start << ", count " << count
        << ", position " << i << (inside ? "" : " (outside the block)") << ", input " << in[i];
  }
}

// The scaled transfer within one rounding: what a level other than 1 promises.
void expectScaled(float stored, float x, float k, double level) {
  const double scaled =
      qvtest::referenceClipBeforeRounding(std::isfinite(x) ? x : 0.0f,
                                          clipper::clampToClipFactorRange(k)) *
      level;
  ASSERT_NEAR(stored, scaled, std::fabs(scaled) * 1.2e-7 + 1e-45) << "x " << x << " k " << k;
}

class BoundedClipKernels : public testing::TestWithParam<ClipIsa> {};

TEST_P(BoundedClipKernels, StoreTheModulesBitsAtUnitLevelAndTheScalarPathsAtAnyLevel) {
  const ClipIsa isa = GetParam();
  if (!clipper::clipIsaRuns(isa, clipper::readCpuFeatures())) {
    GTEST_SKIP() << "this processor or its operating system does not run "
                 << clipper::clipIsaName(isa);
  }
  const std::vector<float> in = inputMaterial();
  const std::vector<float> clip = clipMaterial(in.size());
  const clipper::BoundedClipKernels scalar = clipper::boundedClipKernelsFor(ClipIsa::kScalar);
  {
    const clipper::BoundedClipKernels kernels = clipper::boundedClipKernelsFor(isa);
    const char* path = clipper::clipIsaName(isa);
    for (double level : {1.0, 0.01, 3.981071705534972}) {
      for (size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 23, 24, 37, 300}) {
        for (size_t start = 0; start < 4; ++start) {
          const float* x = in.data() + start;
          const float* k = clip.data() + start;  // a clip factor a sample, from the same start
          std::vector<float> want(count);
          scalar.perSample(x, k, level, want.data(), static_cast<int32_t>(count));
          for (size_t i = 0; i < count; ++i) {
            if (level == 1.0) want[i] = moduleAtUnitLevel(x[i], k[i]);
            expectScaled(want[i], x[i], k[i], level);
          }
          for (bool inPlace : {false, true}) {
            expectBlock(in, start, count, inPlace, want, path,
                        [&](const float* source, float* target, int32_t n) {
                          kernels.perSample(source, k, level, target, n);
                        });
          }
          for (float held : {0.01f, 1.0f, 4.0f, 100.0f}) {
            scalar.held(x, held, level, want.data(), static_cast<int32_t>(count));
            for (size_t i = 0; i < count; ++i) {
              if (level == 1.0) want[i] = moduleAtUnitLevel(x[i], held);
              expectScaled(want[i], x[i], held, level);
            }
            for (bool inPlace : {false, true}) {
              expectBlock(in, start, count, inPlace, want, path,
                          [&](const float* source, float* target, int32_t n) {
                            kernels.held(source, held, level, target, n);
                          });
            }
          }
        }
      }
    }
  }
}

// Random material almost never shows a regrouped product, a fused multiply-add or a reciprocal in
// place of the division: each hard pair's x at every position of a block of 9, the rest audio,
// with the pair's k (all within the range) held and a sample, at a level of 1.
TEST_P(BoundedClipKernels, StoreTheModulesBitsForTheHardPairsAtEveryPosition) {
  const ClipIsa isa = GetParam();
  if (!clipper::clipIsaRuns(isa, clipper::readCpuFeatures())) {
    GTEST_SKIP() << "this processor or its operating system does not run "
                 << clipper::clipIsaName(isa);
  }
  const clipper::BoundedClipKernels kernels = clipper::boundedClipKernelsFor(isa);
  const std::vector<float> audio = inputMaterial();
  for (const qvcases::HardClipCase& pair : qvcases::kHardClipCases) {
    const float k = qvhost::floatFromBits(pair.kBits);
    ASSERT_EQ(clipper::clampToClipFactorRange(k), k) << "a hard pair outside the range";
    const std::vector<float> clip(9, k);
    for (size_t position = 0; position < 9; ++position) {
      std::vector<float> x(audio.begin() + 16, audio.begin() + 25);
      x[position] = qvhost::floatFromBits(pair.xBits);
      std::vector<float> want(9);
      for (size_t i = 0; i < 9; ++i) want[i] = moduleAtUnitLevel(x[i], k);
      expectBlock(x, 0, 9, false, want, clipper::clipIsaName(isa),
                  [&](const float* source, float* target, int32_t n) {
                    kernels.held(source, k, 1.0, target, n);
                  });
      expectBlock(x, 0, 9, false, want, clipper::clipIsaName(isa),
                  [&](const float* source, float* target, int32_t n) {
                    kernels.perSample(source, clip.data(), 1.0, target, n);
                  });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, BoundedClipKernels,
                         testing::Values(ClipIsa::kScalar, ClipIsa::kSse2, ClipIsa::kAvx,
                                         ClipIsa::kAvx512),
                         [](const testing::TestParamInfo<ClipIsa>& param) {
                           return std::string(clipper::clipIsaName(param.param));
                         });

}  // namespace
