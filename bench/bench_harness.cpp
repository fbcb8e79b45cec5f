/*
 * Connects signals to the code being timed, either a hosted module instance or a bare kernel. A
 * module is loaded and opened first, then its three pins are pointed at the input, the clip factor
 * and the shared output buffer, and after that its process entry is called directly. Only pointers
 * are passed on, so signals and modules must outlive the benchmarks that use them.
 */
#include "bench/bench_harness.h"

#include <cstdio>

namespace qvbench {

std::unique_ptr<HostedModule> hostModule(const std::string& name) {
  const std::string file = qvhost::executableDirectory() + "/" + name + ".so";
  auto hosted = std::make_unique<HostedModule>();
  std::string error;
  hosted->library = qvhost::ModuleLibrary::load(file, &error);
  if (hosted->library == nullptr) {
    std::fprintf(stderr, "qv_bench: %s\n", error.c_str());
    return nullptr;
  }
  // The order follows the dependencies: library, host, instance. The struct declares its members
  // in the same order, so they are destroyed in reverse and the library goes last.
  hosted->host = std::make_unique<qvhost::RecordingHost>(*hosted->library);
  hosted->instance = hosted->host->create();
  if (hosted->instance == nullptr) return nullptr;
  hosted->instance->open();
  return hosted;
}

std::vector<float>& outputBuffer() {
  // Allocated on the first call and not resized here, so pointers handed to pins stay valid.
  // Blocks longer than kLongestBlock would run past its end.
  static std::vector<float> out(kLongestBlock);
  return out;
}

void processStreaming(benchmark::State& state, HostedModule* module, const Signal* signal) {
  const auto frames = static_cast<int32_t>(state.range(0));
  qvhost::HostedInstance& instance = *module->instance;
  instance.writePinVariable(0, const_cast<float*>(signal->input.data()));
  instance.writePinVariable(1, const_cast<float*>(signal->clip.data()));
  instance.writePinVariable(2, outputBuffer().data());
  // Entry and object are fetched once, before the timed loop, so that the loop measures the
  // process call and not the lookup.
  const ProcessFunction entry = instance.processEntry();
  void* const object = instance.object();
  for (auto _ : state) {
    entry(object, 0, frames);
    // Makes the compiler assume that the stored samples are read, so it cannot drop or merge the
    // stores of repeated blocks.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void blockKernel(benchmark::State& state, BlockKernel kernel, const Signal* signal) {
  const auto frames = static_cast<int32_t>(state.range(0));
  float* const out = outputBuffer().data();
  for (auto _ : state) {
    kernel(signal->input.data(), signal->clip.data(), out, frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

// Binding the same instance to a second signal also redirects any BoundEntry made from it earlier,
// so pairs that alternate need an instance each.
BoundEntry bindSignal(HostedModule& module, const Signal& signal) {
  qvhost::HostedInstance& instance = *module.instance;
  instance.writePinVariable(0, const_cast<float*>(signal.input.data()));
  instance.writePinVariable(1, const_cast<float*>(signal.clip.data()));
  instance.writePinVariable(2, outputBuffer().data());
  return {instance.processEntry(), instance.object()};
}

}  // namespace qvbench
