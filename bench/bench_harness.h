// What the benchmarks share: module instances hosted as a host hosts them, the one output
// buffer, the plain benchmark bodies, and the alternating measurement of two blocks side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_kernels.h"
#include "bench/bench_signals.h"
#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace qvbench {

// One opened instance of a module library, driven as a host drives it.
struct HostedModule {
  std::unique_ptr<qvhost::ModuleLibrary> library;
  std::unique_ptr<qvhost::RecordingHost> host;
  std::unique_ptr<qvhost::HostedInstance> instance;
};

// Loads the named module build from beside the benchmark and opens one instance of it.
std::unique_ptr<HostedModule> hostModule(const std::string& name);

// Where every benchmark stores: kLongestBlock samples.
std::vector<float>& outputBuffer();

// Blocks of state.range(0) samples through an instance's process entry, or through a kernel.
void processStreaming(benchmark::State& state, HostedModule* module, const Signal* signal);
void blockKernel(benchmark::State& state, BlockKernel kernel, const Signal* signal);

// One block through a module instance's process entry, from a signal bound to it once.
struct BoundEntry {
  ProcessFunction entry;
  void* object;
  void operator()(int32_t frames) const { entry(object, 0, frames); }
};

// Points the instance's buffers at the signal and the output buffer.
BoundEntry bindSignal(HostedModule& module, const Signal& signal);

// One block through a kernel.
struct BoundKernel {
  BlockKernel kernel;
  const Signal* signal;
  void operator()(int32_t frames) const {
    kernel(signal->input.data(), signal->clip.data(), outputBuffer().data(), frames);
  }
};

// Two measurements in alternating short batches within one benchmark, so that both meet the
// same machine from moment to moment: on a shared machine the ratio of their fastest batches is
// steadier than the ratio of two benchmarks run one after the other.
template <class First, class Second>
void alternating(benchmark::State& state, First first, Second second) {
  using Clock = std::chrono::steady_clock;
  const auto frames = static_cast<int32_t>(state.range(0));
  const int32_t batch = std::max<int32_t>(1, 65536 / frames);
  Clock::duration fastestFirst = Clock::duration::max();
  Clock::duration fastestSecond = Clock::duration::max();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int32_t call = 0; call < batch; ++call) {
      first(frames);
      benchmark::ClobberMemory();
    }
    const Clock::time_point middle = Clock::now();
    for (int32_t call = 0; call < batch; ++call) {
      second(frames);
      benchmark::ClobberMemory();
    }
    const Clock::time_point end = Clock::now();
    fastestFirst = std::min(fastestFirst, middle - start);
    fastestSecond = std::min(fastestSecond, end - middle);
  }
  const auto perSample = [&](Clock::duration batchTime) {
    return std::chrono::duration<double, std::nano>(batchTime).count() / batch / frames;
  };
  state.counters["first_ns_per_sample"] = perSample(fastestFirst);
  state.counters["second_ns_per_sample"] = perSample(fastestSecond);
  state.counters["ratio"] = perSample(fastestFirst) / perSample(fastestSecond);
}

}  // namespace qvbench
