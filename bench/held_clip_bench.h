// The clip factor as a knob sets it: held for whole blocks, or stepped every 64 samples. The
// shipped module and a candidate kernel that divides once per sample where the clip factor holds,
// each against the two-division limit and the one-division limit, alternating.
#pragma once

#include <string>

#include "bench/baseline_kernels.h"
#include "bench/ratio_reporter.h"

namespace qvbench {

struct Limits {
  BlockKernel twoDivisions;
  BlockKernel oneDivision;
  std::string width;  // "512-bit" and the like, for the labels
};

// Registers the benchmarks and adds their rows and goals to the layout. Runs AVX code: call it
// only where the shipped module runs its AVX path, after the legacy-SSE benchmarks.
void registerHeldClipBenchmarks(const Limits& limits, SummaryLayout& layout);

}  // namespace qvbench
