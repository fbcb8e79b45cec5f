// The clip factor as a knob sets it: held for whole blocks, or stepped every 64 samples. The
// shipped module against the two-division and the one-division limit of every width, alternating,
// and what a call costs besides its samples.
#pragma once

#include <vector>

#include "bench/baseline_kernels.h"
#include "bench/ratio_reporter.h"

namespace qvbench {

// Registers the benchmarks and adds their rows and goals to the layout.
void registerHeldClipBenchmarks(const std::vector<Limits>& limits, SummaryLayout& layout);

}  // namespace qvbench
