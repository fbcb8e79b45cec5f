// Our plug-ins and kernels against the limits of the soft clip's speed (the plug-ins and loops
// of lv2/bench/limits), in one process, side by side: each benchmark alternates batches of the
// two sides on lv2bench's material (silence from one shared input buffer, controls at their
// defaults, blocks of 512). Each pair runs twice: in batches of 64 blocks (some 30 us), where both
// sides run at the clock that the processor holds for the pair as a whole and "ratio", that of the
// fastest batches, holds still on a loaded machine; and in batches of 16384 blocks (some ten
// milliseconds, as in a long lv2bench run), where each side runs at the clock that the processor
// chooses for its own work. "ghz" and "limit_ghz" are the clock read right after each side's
// batches, "median_ratio" the median of each iteration's own ratio. Kinds of pair:
//   plug-in   our run() through lv2_descriptor against the limit plug-in's (stereo per channel);
//   kernel    each of our bounded kernels that the processor runs, bare, against the limit's loop;
//   run()     our plug-in against its own kernel bare: what run() costs beyond the kernel;
//   extra     the limit's loop with ten extra instructions a step (extra_work_loops.h) against
//             the loop itself: where the kernel's time beyond the division goes.
// LV2_PATH must reach both bundles (build/lv2/lv2-path and build/lv2/bench-lv2).
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clipper/bounded_clip_kernels.h"
#include "lv2/bench/bench_args.h"
#include "lv2/bench/extra_work_loops.h"
#include "lv2/bench/hosted_plugin.h"
#include "lv2/bench/limits/limit_loops.h"
#include "lv2/plugin_controls.h"
#include "lv2/plugin_uris.h"

namespace quorvantine_lv2 {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
// The mono plug-in's default clip factor, and the one-division limit's held divisor at its
// control's default (1 + 1). The per-sample kernel gets lv2bench's silent CV port.
constexpr float kHeldClip = kClipFactorDefault;
constexpr double kLimitDivisor = 2.0;

// Zeroed like lv2bench's buffers (calloc), one for every input and one for every output.
struct Buffers {
  float* in = static_cast<float*>(std::calloc(kBlock, sizeof(float)));
  float* out = static_cast<float*>(std::calloc(kBlock, sizeof(float)));
  float* clip = static_cast<float*>(std::calloc(kBlock, sizeof(float)));
  ~Buffers() {
    std::free(in);
    std::free(out);
    std::free(clip);
  }
};

Buffers& buffers() {
  static Buffers b;
  return b;
}

// The core's clock in GHz, from a chain of 32768 dependent integer additions, one cycle each on
// any x86 processor of the last decade, timed right after a batch: a clock that the processor
// lowers for the batch's kind of work stays lowered for some milliseconds after it.
double clockGhz() {
  using Clock = std::chrono::steady_clock;
  uint64_t chain = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 4096; ++i) {
    asm volatile(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(chain));
  }
  return 32768.0 / std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One block of one side of a pair.
using Block = std::function<void()>;

// Each iteration times one batch of each side (state.range(0) blocks), the order swapped every
// iteration so that neither side always follows the other. Counters: the fastest batches'
// nanoseconds per frame (per channel: `channels` divides ours), their ratio, and the median of
// the iterations' own ratios; and the median clock after each side's batches (clockGhz).
void alternating(benchmark::State& state, const Block* ours, const Block* limit, int channels) {
  using Clock = std::chrono::steady_clock;
  const int64_t blocks = state.range(0);
  Clock::duration fastest[2] = {Clock::duration::max(), Clock::duration::max()};
  const Block* sides[2] = {ours, limit};
  std::vector<double> ratios;
  std::vector<double> clocks[2];
  bool swap = false;
  for (auto _ : state) {
    Clock::duration took[2] = {};
    for (int n = 0; n < 2; ++n) {
      const int side = swap ? 1 - n : n;
      const Block& block = *sides[side];
      const Clock::time_point start = Clock::now();
      for (int64_t b = 0; b < blocks; ++b) block();
      benchmark::ClobberMemory();
      took[side] = Clock::now() - start;
      fastest[side] = std::min(fastest[side], took[side]);
      clocks[side].push_back(clockGhz());
    }
    ratios.push_back(std::chrono::duration<double>(took[0]) /
                     std::chrono::duration<double>(took[1]) / channels);
    swap = !swap;
  }
  const auto perFrame = [blocks](Clock::duration batch) {
    return std::chrono::duration<double, std::nano>(batch).count() /
           static_cast<double>(kBlock * blocks);
  };
  state.counters["ns_per_frame"] = perFrame(fastest[0]) / channels;
  state.counters["limit_ns_per_frame"] = perFrame(fastest[1]);
  state.counters["ratio"] = perFrame(fastest[0]) / channels / perFrame(fastest[1]);
  state.counters["median_ratio"] = median(ratios);
  state.counters["ghz"] = median(clocks[0]);
  state.counters["limit_ghz"] = median(clocks[1]);
}

// Connected once, as lv2bench connects its buffers, so that the pair "run() / its kernel bare"
// holds nothing but run() itself.
Block pluginBlock(HostedPlugin* plugin) {
  plugin->connectInputs(buffers().in);
  return [plugin] { plugin->runConnected(kBlock); };
}

Block heldKernelBlock(clipper::BoundedHeldClipKernel kernel) {
  return [kernel] { kernel(buffers().in, kHeldClip, 1.0, buffers().out, kBlock); };
}

Block perSampleKernelBlock(clipper::BoundedClipKernel kernel) {
  return [kernel] { kernel(buffers().in, buffers().clip, 1.0, buffers().out, kBlock); };
}

Block oneDivisionLoop(quorvantine_limits::LimitLoops loops) {
  return [loops] { loops.divideOnce(buffers().in, kLimitDivisor, buffers().out, kBlock); };
}

Block twoDivisionsLoop(quorvantine_limits::LimitLoops loops) {
  return [loops] { loops.divideTwice(buffers().in, buffers().clip, buffers().out, kBlock); };
}

Block extraWorkLoop(ExtraWork extra) {
  return [extra] {
    divideOnceWithExtraWork(extra, buffers().in, kLimitDivisor, buffers().out, kBlock);
  };
}

}  // namespace
}  // namespace quorvantine_lv2

int main(int argc, char** argv) {
  using namespace quorvantine_lv2;
  const bool timeGiven = minTimeGiven(argc, argv);
  benchmark::Initialize(&argc, argv);

  const std::string uris[] = {kMonoUri, kStereoUri, kMonoCvUri, kBenchOneDivisionUri,
                              kBenchTwoDivisionsUri};
  static std::vector<std::unique_ptr<HostedPlugin>> plugins;
  for (const std::string& uri : uris) {
    std::string why;
    plugins.push_back(HostedPlugin::load(sharedWorld(), uri, kRate, kBlock, why));
    if (!plugins.back()) {
      std::fprintf(stderr, "%s %s (LV2_PATH must reach both bundles)\n", uri.c_str(), why.c_str());
      return 1;
    }
  }
  // Every block lives as long as the program: the benchmarks keep pointers to them.
  static std::vector<std::unique_ptr<Block>> blocks;
  const auto keep = [](Block block) {
    blocks.push_back(std::make_unique<Block>(std::move(block)));
    return blocks.back().get();
  };
  const Block* oneDivision = keep(pluginBlock(plugins[3].get()));
  const Block* twoDivisions = keep(pluginBlock(plugins[4].get()));
  // The bare loops at the width that the limit plug-ins measured fastest.
  const Block* oneDivisionBare = keep(oneDivisionLoop(quorvantine_limits::fastestLimitLoops()));
  const Block* twoDivisionsBare = keep(twoDivisionsLoop(quorvantine_limits::fastestLimitLoops()));

  struct Pair {
    std::string name;
    const Block* ours;
    const Block* limit;
    int channels;
  };
  std::vector<Pair> pairs = {
      {"plug-in mono / one division", keep(pluginBlock(plugins[0].get())), oneDivision, 1},
      {"plug-in stereo per channel / one division", keep(pluginBlock(plugins[1].get())),
       oneDivision, 2},
      {"plug-in mono CV / two divisions", keep(pluginBlock(plugins[2].get())), twoDivisions, 1},
  };
  const clipper::BoundedClipKernels selected = clipper::selectedBoundedClipKernels();
  const clipper::ClipIsa widest = clipper::clipIsaFor(clipper::readCpuFeatures());
  for (clipper::ClipIsa isa : {clipper::ClipIsa::kScalar, clipper::ClipIsa::kSse2,
                               clipper::ClipIsa::kAvx, clipper::ClipIsa::kAvx512}) {
    if (isa > widest) continue;
    const clipper::BoundedClipKernels kernels = clipper::boundedClipKernelsFor(isa);
    const std::string name = clipper::clipIsaName(isa);
    pairs.push_back({"kernel held " + name + " / one-division loop",
                     keep(heldKernelBlock(kernels.held)), oneDivisionBare, 1});
    pairs.push_back({"kernel per-sample " + name + " / two-divisions loop",
                     keep(perSampleKernelBlock(kernels.perSample)), twoDivisionsBare, 1});
  }
  pairs.push_back({"run() mono / its held kernel bare", keep(pluginBlock(plugins[0].get())),
                   keep(heldKernelBlock(selected.held)), 1});
  pairs.push_back({"run() mono CV / its per-sample kernel bare",
                   keep(pluginBlock(plugins[2].get())),
                   keep(perSampleKernelBlock(selected.perSample)), 1});

  // The loops of the extra work are 256-bit ones, against the 256-bit limit.
  if (widest >= clipper::ClipIsa::kAvx) {
    const Block* oneDivision256 =
        keep(oneDivisionLoop(quorvantine_limits::limitLoopsFor(clipper::ClipIsa::kAvx)));
    const std::pair<const char*, ExtraWork> extras[] = {
        {"extra: limit's loop by hand", ExtraWork::kNone},
        {"extra: ten 256-bit products", ExtraWork::kProducts256},
        {"extra: ten 128-bit products", ExtraWork::kProducts128},
        {"extra: ten 256-bit ANDs", ExtraWork::kLogic256},
    };
    for (const auto& [name, extra] : extras) {
      pairs.push_back({std::string(name) + " / 256-bit one-division loop",
                       keep(extraWorkLoop(extra)), oneDivision256, 1});
    }
  }
  if (widest >= clipper::ClipIsa::kAvx512) {
    const Block* oneDivision512 =
        keep(oneDivisionLoop(quorvantine_limits::limitLoopsFor(clipper::ClipIsa::kAvx512)));
    for (const auto& [name, extra] :
         {std::make_pair("extra: ten 512-bit products", ExtraWork::kProducts512),
          std::make_pair("extra: ten 512-bit ANDs", ExtraWork::kLogic512)}) {
      pairs.push_back({std::string(name) + " / 512-bit one-division loop",
                       keep(extraWorkLoop(extra)), oneDivision512, 1});
    }
  }

  static std::vector<Pair> registered = std::move(pairs);
  for (const Pair& pair : registered) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        pair.name.c_str(), alternating, pair.ours, pair.limit, pair.channels);
    b->Unit(benchmark::kMicrosecond)->ArgName("blocks")->Arg(64)->Arg(16384);
    if (!timeGiven) b->MinTime(1.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
