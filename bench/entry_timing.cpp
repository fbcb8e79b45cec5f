// The shipped module's process entry against the two-division limit of every width this
// processor runs, without the benchmark library, so that the Windows DLL is timed too (under
// wine: qv_entry_timing.exe, beside Quorvantine.sem in the windows preset's bin folder). Also
// what the first open costs, where the module times its widths, against a second open.
//   qv_entry_timing [MODULE]   (default: the shipped module beside the program)
// Each pair alternates batches of 16 blocks of 4096 samples, 400 times; the ratio is that of the
// fastest batches. A benchmark: it prints, and fails only when the module does not load.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_kernels.h"
#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kFrames = 4096;
constexpr int32_t kBatch = 16;
constexpr int32_t kRounds = 400;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The fastest of kRounds batches of each side, per sample, alternating.
template <class Module, class Limit>
void alternate(Module module, Limit limit, double* moduleNs, double* limitNs) {
  Clock::duration fastestModule = Clock::duration::max();
  Clock::duration fastestLimit = Clock::duration::max();
  for (int32_t round = 0; round < kRounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (int32_t block = 0; block < kBatch; ++block) module();
    const Clock::time_point middle = Clock::now();
    for (int32_t block = 0; block < kBatch; ++block) limit();
    const Clock::time_point end = Clock::now();
    fastestModule = std::min(fastestModule, middle - start);
    fastestLimit = std::min(fastestLimit, end - middle);
  }
  const auto perSample = [](Clock::duration batch) {
    return std::chrono::duration<double, std::nano>(batch).count() / kBatch / kFrames;
  };
  *moduleNs = perSample(fastestModule);
  *limitNs = perSample(fastestLimit);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  const std::string suffix = ".sem";
#else
  const std::string suffix = ".so";
#endif
  const std::string path =
      argc > 1 ? argv[1] : qvhost::executableDirectory() + "/Quorvantine" + suffix;
  std::string error;
  const auto library = qvhost::ModuleLibrary::load(path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "qv_entry_timing: %s\n", error.c_str());
    return 1;
  }
  std::vector<float> in(kFrames), changing(kFrames), held(kFrames, 2.5f), out(kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    in[i] = static_cast<float>(0.7 * std::sin(0.031 * i) + 0.25 * std::sin(0.173 * i));
    changing[i] = static_cast<float>(2.5 + 2.0 * std::sin(0.011 * i));
  }

  qvhost::RecordingHost host(*library);
  std::unique_ptr<qvhost::HostedInstance> instances[2];
  double openMicroseconds[2];
  for (int32_t n = 0; n < 2; ++n) {
    const Clock::time_point start = Clock::now();
    instances[n] = host.create();
    if (instances[n] == nullptr) return 1;
    instances[n]->open();
    openMicroseconds[n] = microsecondsSince(start);
  }
  std::printf("%s\nmakeModule and OP_OPEN: first %.1f us (the width timed), second %.1f us\n",
              path.c_str(), openMicroseconds[0], openMicroseconds[1]);

  double worst = 0.0;
  for (int32_t n = 0; n < 2; ++n) {
    const float* clip = n == 0 ? changing.data() : held.data();
    qvhost::HostedInstance& instance = *instances[n];
    instance.writePinVariable(0, in.data());
    instance.writePinVariable(1, const_cast<float*>(clip));
    instance.writePinVariable(2, out.data());
    for (const qvbench::Limits& limit : qvbench::limitsOfThisProcessor()) {
      double moduleNs = 0.0;
      double limitNs = 0.0;
      alternate([&] { instance.process(0, kFrames); },
                [&] { limit.twoDivisions(in.data(), clip, out.data(), kFrames); }, &moduleNs,
                &limitNs);
      worst = std::max(worst, moduleNs / limitNs);
      std::printf("%s clip factor: module %.3f ns a sample, %s limit %.3f, ratio %.3f\n",
                  n == 0 ? "changing" : "held", moduleNs, limit.width, limitNs, moduleNs / limitNs);
    }
  }
  std::printf("Goal: the module at most 1.05 times the fastest limit, streaming and held: %.3f (%s)\n",
              worst, worst <= 1.05 ? "met" : "missed");
  return 0;
}
