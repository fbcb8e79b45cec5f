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
#include "tests/support/clip_reference.h"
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

TEST(ClipPaths, EveryModuleBuildStoresIdenticalBits) {
  constexpr int32_t kFrames = 4096;
  const std::vector<LoadedModule> modules = loadEveryModuleBuild();
  ASSERT_EQ(modules.size(), 3u);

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
  // Blocks of every length up to 40 and one long block, at an odd offset.
  std::vector<std::vector<float>> stored;
  for (const LoadedModule& module : modules) {
    qvhost::RecordingHost host(*module.library);
    auto instance = host.create();
    ASSERT_NE(instance, nullptr) << module.name;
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
  for (size_t m = 1; m < modules.size(); ++m) {
    int32_t differences = 0;
    for (int32_t i = 0; i < kFrames && differences < 10; ++i) {
      const bool bothNaN = std::isnan(x[i]) && std::isnan(k[i]);
      const bool same = bothNaN ? std::isnan(stored[m][i]) && std::isnan(stored[0][i])
                                : qvtest::floatBits(stored[0][i]) == qvtest::floatBits(stored[m][i]);
      if (!same) {
        ++differences;
        ADD_FAILURE() << modules[m].name << " differs from " << modules[0].name << " for x "
                      << qvtest::sampleText(x[i]) << ", k " << qvtest::sampleText(k[i])
                      << ": " << qvtest::sampleText(stored[m][i]) << " instead of "
                      << qvtest::sampleText(stored[0][i]);
      }
    }
  }
}

}  // namespace
