// The soft-clip formula, one sample at a time, compiled as a 32-bit build without SSE options
// compiles it: every step on the x87 unit (see bench/CMakeLists.txt). Written out here rather
// than taken from clipper/clip_transfer.h, so that no x87 copy of a shared inline function can
// reach the rest of the program.
#include "bench/baseline_kernels.h"

namespace qvbench {

void clipKernelX87(const float* in, const float* clip, float* out, int32_t count) {
  const double shape = static_cast<double>(0.28f);
  for (int32_t i = 0; i < count; ++i) {
    const double x = in[i];
    const double k = clip[i];
    const double a = x * k;
    out[i] = static_cast<float>((k * 0.25 + 1.0) * ((a / (a * a * shape + 1.0)) * (1.0 / k)));
  }
}

}  // namespace qvbench
