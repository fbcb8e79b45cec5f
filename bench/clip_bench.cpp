// The soft clip's speed, side by side in one run: processStreaming through the real process
// entry of the shipped module and of the test-only builds capped at narrower paths, the limit
// that the divider sets, the plain x87 build of the formula, a tanh clipper, and processStreaming
// on material whose results are all subnormal; with a held or stepped clip factor, the figures of
// bench/held_clip_bench.cpp. The summary at the end gives every figure per sample as a ratio to
// the limit.
//
// Order matters on some virtual machines: on the one these figures come from, once a process
// has run AVX code, legacy-encoded SSE code at times runs up to 4.5 times slower for the rest of
// the process (as if every instruction waited for the previous value of its destination), while
// the same code VEX-encoded does not, and vzeroupper does not help. The legacy-SSE measurements
// therefore run first, before anything in the process executes AVX.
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

// The 512-bit candidate must store what the shipped module stores, or its speed means nothing.
// Checked inside its own benchmark, so that no AVX code runs before the legacy-SSE measurements.
void candidateKernel(benchmark::State& state, HostedModule* shipped, const Signal* signal) {
  std::vector<float> candidate(kLongestBlock);
  qvbench::clipKernel512(signal->input.data(), signal->clip.data(), candidate.data(), kLongestBlock);
  qvhost::HostedInstance& instance = *shipped->instance;
  instance.writePinVariable(0, const_cast<float*>(signal->input.data()));
  instance.writePinVariable(1, const_cast<float*>(signal->clip.data()));
  instance.writePinVariable(2, outputBuffer().data());
  instance.process(0, kLongestBlock);
  if (std::memcmp(candidate.data(), outputBuffer().data(), kLongestBlock * sizeof(float)) != 0) {
    state.SkipWithError("the 512-bit candidate stores other bits than the module");
    return;
  }
  blockKernel(state, &qvbench::clipKernel512, signal);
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

  const clipper::ClipIsa shippedIsa = clipper::clipIsaFor(clipper::readCpuFeatures());
  const bool avx = shippedIsa == clipper::ClipIsa::kAvx;
  const bool avx512 = qvbench::hasAvx512();
  const std::string shippedFamily = std::string("processStreaming_") + clipper::clipIsaName(shippedIsa);

  qvbench::SummaryLayout layout;
  layout.limitFamily = avx512 ? "limit_512" : avx ? "limit_256" : "limit_128";
  layout.limitLabel = avx512 ? "limit, 512-bit" : avx ? "limit, 256-bit" : "limit, 128-bit";
  layout.shippedFamily = shippedFamily;
  layout.x87Family = "x87_scalar_formula";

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
  if (avx) {
    benchmark::RegisterBenchmark(shippedFamily.c_str(), processStreaming, shipped.get(), &audio)
        ->Apply(blockSizes);
  }
  benchmark::RegisterBenchmark("processStreaming_subnormal_inputs", processStreaming,
                               shipped.get(), &subnormal)
      ->Apply(blockSizes);
  benchmark::RegisterBenchmark("processStreaming_huge_inputs", processStreaming, shipped.get(),
                               &tinyResults)
      ->Apply(blockSizes);
  if (avx) {
    benchmark::RegisterBenchmark("limit_256", blockKernel, &qvbench::limitKernel256, &audio)
        ->Apply(blockSizes);
  }
  // The steadier figures for the goals: each pair alternating within one benchmark. Each side
  // has an instance of its own, bound to its signal once (the benchmarks above rebind theirs).
  static std::unique_ptr<HostedModule> shippedAudio = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedSubnormal = hostModule("Quorvantine");
  static std::unique_ptr<HostedModule> shippedHuge = hostModule("Quorvantine");
  if (shippedAudio == nullptr || shippedSubnormal == nullptr || shippedHuge == nullptr) return 1;
  const BoundEntry streaming = bindSignal(*shippedAudio, audio);
  const BlockKernel widestLimit = avx512 ? &qvbench::limitKernel512
                                  : avx  ? &qvbench::limitKernel256
                                         : &qvbench::limitKernel128;
  benchmark::RegisterBenchmark("alternating_streaming_limit", alternating<BoundEntry, BoundKernel>,
                               streaming, BoundKernel{widestLimit, &audio})
      ->Apply(blockSizes);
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
  if (avx) {
    // At the width of the shipped path, not the widest: on some processors 512-bit code lowers
    // the clock for a while, which would tilt every pair that alternates with it.
    const qvbench::Limits limits{&qvbench::limitKernel256, &qvbench::oneDivisionLimit256, "256-bit"};
    qvbench::registerHeldClipBenchmarks(limits, layout);
  }
  if (avx512) {
    benchmark::RegisterBenchmark("limit_512", blockKernel, &qvbench::limitKernel512, &audio)
        ->Apply(blockSizes);
    benchmark::RegisterBenchmark("clip_512_candidate", candidateKernel, shipped.get(), &audio)
        ->Apply(blockSizes);
  }

  if (avx512) layout.rows.push_back({"limit_256", "limit, 256-bit"});
  if (avx512 || avx) layout.rows.push_back({"limit_128", "limit, 128-bit"});
  layout.rows.push_back({shippedFamily, shippedFamily + " (shipped module)"});
  layout.alternatingRows.push_back(
      {"alternating_streaming_limit", shippedFamily + ", alternating with the limit"});
  if (avx) layout.rows.push_back({"processStreaming_sse2", "processStreaming_sse2"});
  layout.rows.push_back({"processStreaming_scalar", "processStreaming_scalar"});
  if (avx512) layout.rows.push_back({"clip_512_candidate", "soft clip at 512 bits (not shipped)"});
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
  layout.alternatingGoalFamily = "alternating_streaming_limit";

  qvbench::RatioReporter reporter(layout, isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyError() ? 1 : 0;
}
