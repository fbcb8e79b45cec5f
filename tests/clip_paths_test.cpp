// Every instruction-set path stores the same bits. The shipped module takes the widest path that
// the processor and the operating system run; the test-only builds beside it cap the path. Fed
// the same blocks, all of them must store identical samples, NaN signs and payloads included,
// except where both inputs are NaN: which of two NaNs a multiplication passes on depends on the
// order of its operands, which the compiler chooses freely for a commutative operation, and
// the payload of a NaN output is not part of the result.
// The choice itself is a pure function of the processor's answers, checked white-box.
#include <gtest/gtest.h>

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

struct IsaCase {
  const char* what;
  CpuFeatures features;
  ClipIsa expected;
};

TEST(ClipIsaChoice, AvxOnlyWhereProcessorAndOperatingSystemSupportIt) {
  const IsaCase cases[] = {
      {"no SSE2", {0, 0, 0}, ClipIsa::kScalar},
      {"SSE2 only", {0, kSse2, 0}, ClipIsa::kSse2},
      {"AVX and OS state", {kAvx | kOsXsave, kSse2, kSseState | kAvxState | 1}, ClipIsa::kAvx},
      {"AVX, but the OS has not enabled XSAVE", {kAvx, kSse2, kSseState | kAvxState}, ClipIsa::kSse2},
      {"AVX, but the OS does not save the upper halves", {kAvx | kOsXsave, kSse2, kSseState | 1},
       ClipIsa::kSse2},
      {"AVX, but the OS does not save the SSE state", {kAvx | kOsXsave, kSse2, kAvxState | 1},
       ClipIsa::kSse2},
      {"OS state without the AVX instructions", {kOsXsave, kSse2, kSseState | kAvxState},
       ClipIsa::kSse2},
      {"everything but SSE2", {kAvx | kOsXsave, 0, kSseState | kAvxState}, ClipIsa::kScalar},
  };
  for (const IsaCase& row : cases) {
    EXPECT_EQ(clipper::clipIsaFor(row.features), row.expected) << row.what;
  }
}

struct LoadedModule {
  std::string name;
  std::unique_ptr<qvhost::ModuleLibrary> library;
};

std::vector<LoadedModule> loadEveryModuleBuild() {
  const std::string shipped = qvtest::nativeModuleFileName();
  const std::string suffix = shipped.substr(shipped.find('.'));
  std::vector<LoadedModule> modules;
  for (const char* name : {"Quorvantine", "Quorvantine-sse2", "Quorvantine-scalar"}) {
    std::string error;
    auto library =
        qvhost::ModuleLibrary::load(qvhost::executableDirectory() + "/" + name + suffix, &error);
    if (library == nullptr) {
      ADD_FAILURE() << error;
      continue;
    }
    modules.push_back({name, std::move(library)});
  }
  return modules;
}

constexpr int32_t kFrames = 4096;

// What every module build stores for the same x and k, played as blocks of every length up to 40
// and then one long block, at an odd offset.
std::vector<std::vector<float>> storedByEveryBuild(const std::vector<LoadedModule>& modules,
                                                   const std::vector<float>& x,
                                                   const std::vector<float>& k) {
  std::vector<std::vector<float>> stored;
  for (const LoadedModule& module : modules) {
    qvhost::RecordingHost host(*module.library);
    auto instance = host.create();
    if (instance == nullptr) {
      ADD_FAILURE() << module.name << ": no instance";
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
    stored.emplace_back(out.begin() + 1, out.end());
  }
  return stored;
}

void expectIdenticalBitsOnEveryBuild(const std::vector<float>& x, const std::vector<float>& k) {
  const std::vector<LoadedModule> modules = loadEveryModuleBuild();
  ASSERT_EQ(modules.size(), 3u);
  const std::vector<std::vector<float>> stored = storedByEveryBuild(modules, x, k);
  ASSERT_EQ(stored.size(), modules.size());
  for (size_t m = 1; m < modules.size(); ++m) {
    int32_t differences = 0;
    for (int32_t i = 0; i < kFrames && differences < 10; ++i) {
      const bool bothNaN = std::isnan(x[i]) && std::isnan(k[i]);
      const bool same = bothNaN ? std::isnan(stored[m][i]) && std::isnan(stored[0][i])
                                : qvtest::floatBits(stored[0][i]) == qvtest::floatBits(stored[m][i]);
      if (!same) {
        ++differences;
        ADD_FAILURE() << modules[m].name << " differs from " << modules[0].name << " at " << i
                      << " for x " << qvtest::sampleText(x[i]) << ", k "
                      << qvtest::sampleText(k[i]) << ": "
                      << qvtest::sampleText(stored[m][i]) << " instead of "
                      << qvtest::sampleText(stored[0][i]);
      }
    }
  }
}

TEST(ClipPaths, EveryModuleBuildStoresIdenticalBits) {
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
  expectIdenticalBitsOnEveryBuild(x, k);
}

// A clip factor that holds its value, steps every few samples or changes every sample, in runs
// that start at every position of a vector: a path that reuses anything computed from an earlier
// clip-factor sample must do so only for the very same bit pattern. The values are those that
// compare equal without being the same (+0 and -0), differ without comparing unequal in an
// obvious way (NaNs of other payloads, neighbouring floats, the two smallest subnormals), and the
// infinities; the input stays finite, so that a NaN clip factor's payload reaches the output.
TEST(ClipPaths, EveryModuleBuildStoresIdenticalBitsForHeldAndSteppedClipFactors) {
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
  expectIdenticalBitsOnEveryBuild(x, k);
}

}  // namespace
