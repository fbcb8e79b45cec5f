#include "lv2/bench/limits/limit_loops.h"

namespace quorvantine_limits {

// The compiler vectorises both loops, for AVX where the processor has it, as our kernels are.
__attribute__((target_clones("avx", "default"))) void divideOnce(const float* in, double held,
                                                                  float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<double>(in[i]) / held);
}

// + 1: lv2bench feeds zeros, and a division by zero is no fair measure.
__attribute__((target_clones("avx", "default"))) void divideTwice(const float* in,
                                                                   const float* signal,
                                                                   float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double divisor = static_cast<double>(signal[i]) + 1.0;
    out[i] = static_cast<float>((static_cast<double>(in[i]) / divisor) * (1.0 / divisor));
  }
}

}  // namespace quorvantine_limits
