// The soft clip's speed, side by side in one run: processStreaming through the real process
// entry of the shipped module and of the test-only builds fixed at each width, the limit that
// the divider sets at every width this processor runs, the plain x87 build of the formula, a tanh clipper, and processStreaming
// on material whose results are all subnormal; with a held or stepped clip factor, the figures of
// bench/held_clip_bench.cpp; and what the module's measured choice of width costs. The summary at
// the end gives every figure per sample as a ratio to the fastest limit.
//
// Order matters on some virtual machines: on the one these figures come from, once a process
// has run AVX code, legacy-encoded SSE code at times runs up to 4.5 times slower for the rest of
// the process (as if every instruction waited for the previous value of its destination), while
// the same code VEX-encoded does not, and vzeroupper does not help. The legacy-SSE measurements
// therefore run first, before any benchmark executes AVX. The shipped module's choice of width
// at its first open, before the benchmarks start, does execute AVX (and AVX-512) code: on such a
// machine the legacy-SSE rows are the slower figures, and the goals are not among them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/baseline_kernels.h"
#include "bench/bench_harness.h"
#include "bench/bench_signals.h"
#include "bench/held_clip_bench.h"
#include "bench/ratio_reporter.h"
#include "clipper/clip_kernels.h"
#include "clipper/width_choice.h"
#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace {

using qvbench::alternating;
using qvbench::BlockKernel;
using qvbench::blockKernel;
using qvbench::BoundEntry;
using qvbench::BoundKernel;
using qvbench::HostedModule;
using qvbench::hostModule;
using qvbench::kLongestBlock;
using qvbench::outputBuffer;
using qvbench::processStreaming;
using qvbench::Signal;

// Whether a whole block of the bound material stores subnormal samples (or zeros) only.
bool storesOnlySubnormals(const BoundEntry& bound) {
  bound(kLongestBlock);
  for (float sample : outputBuffer()) {
    const int kind = std::fpclassify(sample);
    if (kind != FP_SUBNORMAL && kind != FP_ZERO) return false;
  }
  return true;
}

void blockSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(32)->Arg(256)->Arg(kLongestBlock)->Unit(benchmark::kNanosecond);
}

void probeStreaming(clipper::ClipIsa isa, const clipper::ProbeMaterial& material) {
  clipper::clipKernelFor(isa)(material.in, material.clip, material.out, material.count);
}

// What the module's choice of width costs at its first open: the same measurement, from the
// start, every iteration. The counter names the width it chose.
void widthChoice(benchmark::State& state) {
  const clipper::ClipIsa widest = clipper::clipIsaFor(clipper::readCpuFeatures());
  clipper::ClipIsa chosen = widest;
  for (auto _ : state) chosen = clipper::measureFastestWidth(widest, &probeStreaming);
  state.counters["chosen"] = static_cast<double>(chosen);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  static const Signal audio = qvbench::realisticAudio();
  static const Signal subnormal = qvbench::subnormalAudio();
  static const Signal tinyResults = qvbench::hugeInputsTinyResults();
  std::unique_ptr<HostedModule> scalar = hostModule("Quorvantine-scalar");
  std::unique_ptr<HostedModule> sse2 = hostModule("Quorvantine-sse2");
  std::unique_ptr<HostedModule> shipped = hostModule("Quorvantine");
  if (scalar == nullptr || sse2 == nullptr || shipped == nullptr) return 1;

  const clipper::CpuFeatures features = clipper::readCpuFeatures();
  const bool avx = clipper::clipIsaRuns(clipper::ClipIsa::kAvx, features);
  const bool avx512 = clipper::clipIsaRuns(clipper::ClipIsa::kAvx512, features);
  const std::vector<qvbench::Limits> limits = qvbench::limitsOfThisProcessor();
  std::unique_ptr<HostedModule> avxBuild = avx ? hostModule("Quorvantine-avx") : nullptr;
  std::unique_ptr<HostedModule> avx512Build = avx512 ? hostModule("Quorvantine-avx512") : nullptr;
  if ((avx && avxBuild == nullptr) || (avx512 && avx512Build == nullptr)) return 1;

  qvbench::SummaryLayout layout;
  const std::string shippedFamily = "processStreaming_shipped";
  layout.shippedFamily = shippedFamily;
  layout.x87Family = "x87_scalar_formula";
  layout.choiceFamily = "width_choice";

  // Legacy-SSE code first (see the top of this file).
  benchmark::RegisterBenchmark("processStreaming_scalar", processStreaming, scalar.get(), &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("processStreaming_sse2", processStreaming, sse2.get(), &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("limit_128", blockKernel, &qvbench::limitKernel128, &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("x87_scalar_formula", blockKernel, &qvbench::clipKernelX87, &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("tanh_clipper", blockKernel, &qvbench::tanhClipKernel, &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark(shippedFamily.c_str(), processStreaming, shipped.get(), &audio)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("processStreaming_subnormal_inputs", processStreaming,
                               shipped.get(), &subnormal)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("processStreaming_huge_inputs", processStreaming, shipped.get(),
                               &tinyResults)
      ->Apply(blockSizes);
  if (avx) {
    benchmark::RegisterBenchmark("processStreaming_avx", processStreaming, avxBuild.get(), &audio)
        ->Apply(blockSizes);
    benchmark::RegisterBenchmark("limit_256", blockKernel, &qvbench::limitKernel256, &audio)
        ->Apply(blockSizes);
  }
  if (avx512) {
    benchmark::RegisterBenchmark("processStreaming_avx512", processStreaming, avx512Build.get(),
                                 &audio)
        ->Apply(blockSizes);
    benchmark::RegisterBenchmark("limit_512", blockKernel, &qvbench::limitKernel512, &audio)
        ->Apply(blockSizes);
  }
  benchmark::RegisterBenchmark("width_choice", widthChoice)->Unit(benchmark::kMicrosecond);
  // The steadier figures for the goals: each pair alternating within one benchmark, the module
  // against the limit of every width, so against the fastest. Each side has an instance of its
  // own, bound to its signal once (the benchmarks above rebind theirs).
  static std::unique_ptr<HostedModule> shippedAudio = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedSubnormal = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedHuge = hostModule("Quorvantine");
  if (shippedAudio == nullptr || shippedSubnormal == nullptr || shippedHuge == nullptr) return 1;
  const BoundEntry streaming = bindSignal(*shippedAudio, audio);
  layout.streamingGoal = {{}, "processStreaming / fastest limit", 1.05};
  for (const qvbench::Limits& limit : limits) {
    const std::string family = std::string("alternating_streaming_limit_") + limit.suffix;
    benchmark::RegisterBenchmark(family.c_str(), alternating<BoundEntry, BoundKernel>, streaming,
                                 BoundKernel{limit.twoDivisions, &audio})
        ->Apply(blockSizes);
    layout.alternatingRows.push_back(
        {family, std::string("shipped module, alternating with the ") + limit.width + " limit"});
    layout.streamingGoal.families.push_back(family);
  }
  for (const auto& [family, tiny] :
       {std::make_pair("alternating_subnormal_normal", bindSignal(*shippedSubnormal, subnormal)),
        std::make_pair("alternating_huge_normal", bindSignal(*shippedHuge, tinyResults))}) {
    benchmark::RegisterBenchmark(family, [tiny = tiny, streaming](benchmark::State& state) {
      if (!storesOnlySubnormals(tiny)) {
        state.SkipWithError("the material does not give subnormal results only");
        return;
      }
      alternating(state, tiny, streaming);
    })->Apply(blockSizes);
  }
  qvbench::registerHeldClipBenchmarks(limits, layout);

  for (const qvbench::Limits& limit : limits) {
    layout.limits.push_back({std::string("limit_") + limit.suffix,
                             std::string("limit, ") + limit.width});
  }
  for (auto it = limits.rbegin(); it != limits.rend(); ++it) {
    layout.rows.push_back({std::string("limit_") + it->suffix, std::string("limit, ") + it->width});
  }
  layout.rows.push_back({shippedFamily, "processStreaming, shipped module (measured width)"});
  if (avx512) layout.rows.push_back({"processStreaming_avx512", "processStreaming_avx512"});
  if (avx) layout.rows.push_back({"processStreaming_avx", "processStreaming_avx"});
  layout.rows.push_back({"processStreaming_sse2", "processStreaming_sse2"});
  layout.rows.push_back({"processStreaming_scalar", "processStreaming_scalar"});
  layout.rows.push_back({"x87_scalar_formula", "plain scalar formula, x87 build"});
  layout.rows.push_back({"tanh_clipper", "std::tanh clipper"});
  layout.subnormalRows.push_back(
      {{"processStreaming_subnormal_inputs", "subnormal inputs and results"}, shippedFamily});
  layout.subnormalRows.push_back(
      {{"processStreaming_huge_inputs", "normal inputs, subnormal results"}, shippedFamily});
  layout.alternatingSubnormalRows.push_back(
      {"alternating_subnormal_normal", "subnormal inputs and results, alternating"});
  layout.alternatingSubnormalRows.push_back(
      {"alternating_huge_normal", "normal inputs, subnormal results, alternating"});

  qvbench::RatioReporter reporter(layout, isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyError() ? 1 : 0;
}
