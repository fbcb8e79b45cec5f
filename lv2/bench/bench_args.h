// What the LV2 benchmarks read from their command lines before Google Benchmark takes it.
#pragma once

#include <string>

namespace quorvantine_lv2 {

// Whether the command line sets the time per benchmark: a time set on a benchmark in the code
// overrides the flag, so a benchmark sets its own only when the flag is absent.
inline bool minTimeGiven(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0) return true;
  }
  return false;
}

}  // namespace quorvantine_lv2
