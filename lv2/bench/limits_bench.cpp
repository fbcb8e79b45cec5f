// Our plug-ins and kernels against the limits of the soft clip's speed (the plug-ins and loops
// of lv2/bench/limits), in one process, side by side: each benchmark alternates short batches of
// the two sides on lv2bench's material (silence from one shared input buffer, controls at their
// defaults, blocks of 512) and reports the ratio of their fastest batches. A fastest batch is one
// that no other process disturbed, so the ratio holds still on a loaded machine where lv2bench's
// one long run a plug-in does not. Three kinds of pairs:
//   plug-in   our run() through lv2_descriptor against the limit plug-in's (stereo per channel);
//   kernel    each of our bounded kernels that the processor runs, bare, against the limit's loop;
//   run()     our plug-in against its own kernel bare: what run() costs beyond the kernel.
// LV2_PATH must reach both bundles (build/lv2/lv2-path and build/lv2/bench-lv2).
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clipper/bounded_clip_kernels.h"
#include "lv2/bench/hosted_plugin.h"
#include "lv2/bench/limits/limit_loops.h"
#include "lv2/plugin_controls.h"

namespace quorvantine_lv2 {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kBlocksPerBatch = 64;  // about 30 us a batch at the limit's speed
constexpr const char* kOurs = "https://quorvantine.audio/plugins/soft-clip";
constexpr const char* kLimits = "https://quorvantine.audio/plugins/bench";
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

using Batch = std::function<void()>;

// Each iteration times one batch of each side, the order swapped every iteration so that
// neither side always follows the other. Counters: the fastest batches' nanoseconds per frame
// (per channel: `channels` divides ours) and their ratio.
void alternating(benchmark::State& state, const Batch* ours, const Batch* limit, int channels) {
  using Clock = std::chrono::steady_clock;
  Clock::duration fastest[2] = {Clock::duration::max(), Clock::duration::max()};
  const Batch* sides[2] = {ours, limit};
  bool swap = false;
  for (auto _ : state) {
    for (int n = 0; n < 2; ++n) {
      const int side = swap ? 1 - n : n;
      const Clock::time_point start = Clock::now();
      (*sides[side])();
      benchmark::ClobberMemory();
      fastest[side] = std::min(fastest[side], Clock::now() - start);
    }
    swap = !swap;
  }
  const auto perFrame = [](Clock::duration batch) {
    return std::chrono::duration<double, std::nano>(batch).count() / (kBlock * kBlocksPerBatch);
  };
  state.counters["ns_per_frame"] = perFrame(fastest[0]) / channels;
  state.counters["limit_ns_per_frame"] = perFrame(fastest[1]);
  state.counters["ratio"] = perFrame(fastest[0]) / channels / perFrame(fastest[1]);
}

LilvWorld* world() {
  static LilvWorld* w = [] {
    LilvWorld* created = lilv_world_new();
    lilv_world_load_all(created);
    return created;
  }();
  return w;
}

Batch pluginBatch(HostedPlugin* plugin) {
  return [plugin] {
    for (uint32_t b = 0; b < kBlocksPerBatch; ++b) plugin->run(buffers().in, kBlock);
  };
}

Batch heldKernelBatch(clipper::BoundedHeldClipKernel kernel) {
  return [kernel] {
    Buffers& b = buffers();
    for (uint32_t n = 0; n < kBlocksPerBatch; ++n) kernel(b.in, kHeldClip, 1.0, b.out, kBlock);
  };
}

Batch perSampleKernelBatch(clipper::BoundedClipKernel kernel) {
  return [kernel] {
    Buffers& b = buffers();
    for (uint32_t n = 0; n < kBlocksPerBatch; ++n) kernel(b.in, b.clip, 1.0, b.out, kBlock);
  };
}

Batch oneDivisionLoop() {
  return [] {
    Buffers& b = buffers();
    for (uint32_t n = 0; n < kBlocksPerBatch; ++n)
      quorvantine_limits::divideOnce(b.in, kLimitDivisor, b.out, kBlock);
  };
}

Batch twoDivisionsLoop() {
  return [] {
    Buffers& b = buffers();
    for (uint32_t n = 0; n < kBlocksPerBatch; ++n)
      quorvantine_limits::divideTwice(b.in, b.clip, b.out, kBlock);
  };
}

}  // namespace
}  // namespace quorvantine_lv2

int main(int argc, char** argv) {
  using namespace quorvantine_lv2;
  bool minTimeGiven = false;
  for (int i = 1; i < argc; ++i) {
    minTimeGiven = minTimeGiven || std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
  }
  benchmark::Initialize(&argc, argv);

  const std::string uris[] = {std::string(kOurs) + "#mono", std::string(kOurs) + "#stereo",
                              std::string(kOurs) + "#mono-cv", std::string(kLimits) + "#one-division",
                              std::string(kLimits) + "#two-divisions"};
  static std::vector<std::unique_ptr<HostedPlugin>> plugins;
  for (const std::string& uri : uris) {
    std::string why;
    plugins.push_back(HostedPlugin::load(world(), uri, kRate, kBlock, why));
    if (!plugins.back()) {
      std::fprintf(stderr, "%s %s (LV2_PATH must reach both bundles)\n", uri.c_str(), why.c_str());
      return 1;
    }
  }
  // Every batch lives as long as the program: the benchmarks keep pointers to them.
  static std::vector<std::unique_ptr<Batch>> batches;
  const auto keep = [](Batch batch) {
    batches.push_back(std::make_unique<Batch>(std::move(batch)));
    return batches.back().get();
  };
  const Batch* oneDivision = keep(pluginBatch(plugins[3].get()));
  const Batch* twoDivisions = keep(pluginBatch(plugins[4].get()));
  const Batch* oneDivisionBare = keep(oneDivisionLoop());
  const Batch* twoDivisionsBare = keep(twoDivisionsLoop());

  struct Pair {
    std::string name;
    const Batch* ours;
    const Batch* limit;
    int channels;
  };
  std::vector<Pair> pairs = {
      {"plug-in mono / one division", keep(pluginBatch(plugins[0].get())), oneDivision, 1},
      {"plug-in stereo per channel / one division", keep(pluginBatch(plugins[1].get())),
       oneDivision, 2},
      {"plug-in mono CV / two divisions", keep(pluginBatch(plugins[2].get())), twoDivisions, 1},
  };
  const clipper::BoundedClipKernels selected = clipper::selectedBoundedClipKernels();
  for (clipper::ClipIsa isa : {clipper::ClipIsa::kScalar, clipper::ClipIsa::kSse2,
                               clipper::ClipIsa::kAvx}) {
    if (isa == clipper::ClipIsa::kAvx &&
        clipper::clipIsaFor(clipper::readCpuFeatures()) != clipper::ClipIsa::kAvx)
      continue;
    const clipper::BoundedClipKernels kernels = clipper::boundedClipKernelsFor(isa);
    const std::string name = clipper::clipIsaName(isa);
    pairs.push_back({"kernel held " + name + " / one-division loop", keep(heldKernelBatch(kernels.held)),
                     oneDivisionBare, 1});
    pairs.push_back({"kernel per-sample " + name + " / two-divisions loop",
                     keep(perSampleKernelBatch(kernels.perSample)), twoDivisionsBare, 1});
  }
  pairs.push_back({"run() mono / its held kernel bare", keep(pluginBatch(plugins[0].get())),
                   keep(heldKernelBatch(selected.held)), 1});
  pairs.push_back({"run() mono CV / its per-sample kernel bare", keep(pluginBatch(plugins[2].get())),
                   keep(perSampleKernelBatch(selected.perSample)), 1});

  static std::vector<Pair> registered = std::move(pairs);
  for (const Pair& pair : registered) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        pair.name.c_str(), alternating, pair.ours, pair.limit, pair.channels);
    b->Unit(benchmark::kMicrosecond);
    if (!minTimeGiven) b->MinTime(1.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
