// Every vector width stores the same bits. The shipped module takes the width it measures fastest
// on this processor; each test-only build beside it runs one fixed width. Fed the same blocks,
// each must store the samples of the one-at-a-time build, NaN signs and payloads included,
// except where both inputs are NaN: which of two NaNs a multiplication passes on depends on the
// order of its operands, which the compiler chooses freely for a commutative operation, and
// the payload of a NaN output is not part of the result.
// A build whose width this processor lacks is skipped, and the skip says so. Which widths the
// processor runs is a pure function of its answers, checked white-box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clipper/clip_kernels.h"
#include "verification/clip_reference.h"
#include "tests/support/module_under_test.h"

namespace {

using clipper::ClipIsa;
using clipper::CpuFeatures;

constexpr uint32_t kSse2 = 1u << 26;
constexpr uint32_t kOsXsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint64_t kSseState = 1u << 1;
constexpr uint64_t kAvxState = 1u << 2;
constexpr uint32_t kAvx512f = 1u << 16;
constexpr uint64_t kAvx512State = (1u << 5) | (1u << 6) | (1u << 7);
constexpr uint64_t kAllState = kSseState | kAvxState | kAvx512State | 1;

struct IsaCase {
  const char* what;
  CpuFeatures features;
  ClipIsa expected;
};

TEST(ClipIsaChoice, EachWidthOnlyWhereProcessorAndOperatingSystemSupportIt) {
  const uint32_t avx = kAvx | kOsXsave;
  const IsaCase cases[] = {
      {"no SSE2", {0, 0, 0, 0}, ClipIsa::kScalar},
      {"SSE2 only", {0, kSse2, 0, 0}, ClipIsa::kSse2},
      {"AVX and OS state", {avx, kSse2, 0, kSseState | kAvxState | 1}, ClipIsa::kAvx},
      {"AVX, but the OS has not enabled XSAVE", {kAvx, kSse2, 0, kSseState | kAvxState}, ClipIsa::kSse2},
      {"AVX, but the OS does not save the upper halves", {avx, kSse2, 0, kSseState | 1},
       ClipIsa::kSse2},
      {"AVX, but the OS does not save the SSE state", {avx, kSse2, 0, kAvxState | 1},
       ClipIsa::kSse2},
      {"OS state without the AVX instructions", {kOsXsave, kSse2, 0, kSseState | kAvxState},
       ClipIsa::kSse2},
      {"everything but SSE2", {avx, 0, kAvx512f, kAllState}, ClipIsa::kScalar},
      {"AVX-512F and all its OS state", {avx, kSse2, kAvx512f, kAllState}, ClipIsa::kAvx512},
      {"AVX-512F, but the OS saves no mask registers", {avx, kSse2, kAvx512f, kAllState & ~(1u << 5)},
       ClipIsa::kAvx},
      {"AVX-512F, but the OS saves no upper halves of zmm0-15",
       {avx, kSse2, kAvx512f, kAllState & ~(1u << 6)}, ClipIsa::kAvx},
      {"AVX-512F, but the OS saves no zmm16-31", {avx, kSse2, kAvx512f, kAllState & ~(1u << 7)},
       ClipIsa::kAvx},
      {"AVX-512 state without AVX-512F", {avx, kSse2, 0, kAllState}, ClipIsa::kAvx},
      {"AVX-512F without AVX", {kOsXsave, kSse2, kAvx512f, kAllState}, ClipIsa::kSse2},
      {"AVX-512F, but the OS saves no AVX state", {avx, kSse2, kAvx512f, kAllState & ~kAvxState},
       ClipIsa::kSse2},
  };
  for (const IsaCase& row : cases) {
    EXPECT_EQ(clipper::clipIsaFor(row.features), row.expected) << row.what;
  }
}

// A test-only build and the width it runs.
struct ModuleBuild {
  const char* name;
  ClipIsa width;
};
const ModuleBuild kWidthBuilds[] = {{"Quorvantine-sse2", ClipIsa::kSse2},
                                    {"Quorvantine-avx", ClipIsa::kAvx},
                                    {"Quorvantine-avx512", ClipIsa::kAvx512}};

std::unique_ptr<qvhost::ModuleLibrary> loadBuild(const std::string& name) {
  const std::string shipped = qvtest::nativeModuleFileName();
  const std::string suffix = shipped.substr(shipped.find('.'));
  std::string error;
  auto library =
      qvhost::ModuleLibrary::load(qvhost::executableDirectory() + "/" + name + suffix, &error);
  if (library == nullptr) ADD_FAILURE() << error;
  return library;
}

constexpr int32_t kFrames = 4096;

// What a module build stores for x and k, played as blocks of every length up to 40 and then one
// long block, at an odd offset.
std::vector<float> storedBy(const qvhost::ModuleLibrary& library, const std::vector<float>& x,
                            const std::vector<float>& k) {
  qvhost::RecordingHost host(library);
  auto instance = host.create();
  if (instance == nullptr) {
    ADD_FAILURE() << "no instance";
    return {};
  }
  std::vector<float> in(kFrames + 1), clip(kFrames + 1), out(kFrames + 1);
  qvtest::bindClipBuffers(*instance, in.data(), clip.data(), out.data());
  instance->open();
  std::copy(x.begin(), x.end(), in.begin() + 1);
  std::copy(k.begin(), k.end(), clip.begin() + 1);
  int32_t position = 0;
  for (int32_t frames = 1; frames <= 40; ++frames) {
    instance->process(1 + position, frames);
    position += frames;
  }
  instance->process(1 + position, kFrames - position);
  return std::vector<float>(out.begin() + 1, out.end());
}

// The shipped module and every width build against the one-at-a-time build.
class ClipPaths : public testing::TestWithParam<ModuleBuild> {
 protected:
  void expectTheScalarBuildsBits(const std::vector<float>& x, const std::vector<float>& k) {
    const ModuleBuild build = GetParam();
    if (!clipper::clipIsaRuns(build.width, clipper::readCpuFeatures())) {
      GTEST_SKIP() << "this processor or its operating system does not run "
                   << clipper::clipIsaName(build.width) << ", so " << build.name
                   << " would run a narrower width";
    }
    const auto reference = loadBuild("Quorvantine-scalar");
    const auto library = loadBuild(build.name);
    ASSERT_TRUE(reference != nullptr && library != nullptr);
    const std::vector<float> expected = storedBy(*reference, x, k);
    const std::vector<float> stored = storedBy(*library, x, k);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(stored.size(), static_cast<size_t>(kFrames));
    int32_t differences = 0;
    for (int32_t i = 0; i < kFrames && differences < 10; ++i) {
      const bool bothNaN = std::isnan(x[i]) && std::isnan(k[i]);
      const bool same = bothNaN ? std::isnan(stored[i]) && std::isnan(expected[i])
                                : qvtest::floatBits(stored[i]) == qvtest::floatBits(expected[i]);
      if (!same) {
        ++differences;
        ADD_FAILURE() << build.name << " differs from Quorvantine-scalar at " << i << " for x "
                      << qvtest::sampleText(x[i]) << ", k " << qvtest::sampleText(k[i]) << ": "
                      << qvtest::sampleText(stored[i]) << " instead of "
                      << qvtest::sampleText(expected[i]);
      }
    }
  }
};

TEST_P(ClipPaths, StoresIdenticalBits) {
  // Any 32-bit pattern in either input, and in a quarter of the samples a NaN of random sign
  // and payload: a NaN input's payload must come out the same on every path.
  std::mt19937 rng(0xB175u);
  const auto anySample = [&rng]() {
    const auto bits = static_cast<uint32_t>(rng());
    return qvtest::floatFromBits(rng() % 4 == 0 ? (bits | 0x7F800001u) : bits);
  };
  std::vector<float> x(kFrames), k(kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    x[i] = anySample();
    k[i] = anySample();
  }
  expectTheScalarBuildsBits(x, k);
}

// A clip factor that holds its value, steps every few samples or changes every sample, in runs
// that start at every position of a vector: a path that reuses anything computed from an earlier
// clip-factor sample must do so only for the very same bit pattern. The values are those that
// compare equal without being the same (+0 and -0), differ without comparing unequal in an
// obvious way (NaNs of other payloads, neighbouring floats, the two smallest subnormals), and the
// infinities; the input stays finite, so that a NaN clip factor's payload reaches the output.
TEST_P(ClipPaths, StoresIdenticalBitsForHeldAndSteppedClipFactors) {
  static const uint32_t kClipBits[] = {
      0x40800000u /* 4 */, 0x40800001u /* the float after 4 */, 0x00000000u, 0x80000000u,
      0x7FC00000u, 0x7FC00001u, 0xFFC12345u, 0x7FA00001u /* signalling */, 0x7F800000u,
      0xFF800000u, 0x00000001u, 0x00000002u, 0x807FFFFFu, 0x3C23D70Au /* 0.01 */,
      0x42C80000u /* 100 */, 0xC0800000u /* -4 */};
  constexpr size_t kValues = sizeof kClipBits / sizeof kClipBits[0];
  std::mt19937 rng(0x4E1Du);
  std::uniform_real_distribution<float> audio(-1.5f, 1.5f);
  const auto anyClip = [&rng]() { return qvtest::floatFromBits(kClipBits[rng() % kValues]); };

  std::vector<float> x(kFrames), k;
  for (float& sample : x) sample = audio(rng);
  // 256 samples each stepped every n samples, n = 1 (changing every sample) to 65.
  for (int32_t step : {1, 2, 3, 4, 5, 7, 8, 9, 64, 65}) {
    for (int32_t run = 0; run < 256; run += step) {
      const float value = anyClip();
      for (int32_t i = 0; i < step && run + i < 256; ++i) k.push_back(value);
    }
  }
  // Held, but every 13th sample (so at every position of a vector in turn) the neighbouring
  // float or the other zero.
  for (int32_t i = 0; i < 512; ++i) {
    k.push_back(qvtest::floatFromBits(i % 13 != 12 ? 0x40800000u : i % 2 ? 0x40800001u : 0u));
  }
  for (int32_t i = 0; i < 256; ++i) {
    k.push_back(qvtest::floatFromBits(i % 13 != 12 ? 0x00000000u : 0x80000000u));
  }
  // Then held for the rest, over the block boundaries of the smallest blocks and the long one.
  const float held = anyClip();
  while (static_cast<int32_t>(k.size()) < kFrames) k.push_back(held);
  ASSERT_EQ(static_cast<int32_t>(k.size()), kFrames);
  expectTheScalarBuildsBits(x, k);
}

// The shipped module measures; whatever it chose runs here.
INSTANTIATE_TEST_SUITE_P(EveryWidth, ClipPaths,
                         testing::Values(ModuleBuild{"Quorvantine", ClipIsa::kScalar},
                                         kWidthBuilds[0], kWidthBuilds[1], kWidthBuilds[2]),
                         [](const testing::TestParamInfo<ModuleBuild>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
