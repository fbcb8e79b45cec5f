// The process's monotonic clock, for timing the kernels' widths (width_choice.h).
#pragma once

#include <cstdint>

namespace clipper {

// Ticks of a monotonic clock: nanoseconds on Linux, the performance counter's on Windows.
int64_t monotonicTicks();

}  // namespace clipper
