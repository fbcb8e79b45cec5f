// The floating-point environment of run(). Hosts often set flush-to-zero and denormals-are-zero
// for their own processing; the soft clip then would lose its subnormal samples and differ from
// the module. run() therefore works in the processor's default environment (round to nearest,
// gradual underflow, every exception masked) and gives the host's back when it returns: two
// control-register writes per call, none per sample.
#pragma once

#include <xmmintrin.h>

#include "tools/hostlib/fp_control.h"

namespace quorvantine_lv2 {

class IeeeEnvironment {
 public:
  // All exceptions masked, rounding to nearest, no flush-to-zero, no denormals-are-zero.
  static constexpr unsigned kDefaultMxcsr = qvhost::kMxcsrMasks;

  IeeeEnvironment() noexcept : saved_(_mm_getcsr()) {
    if (saved_ != kDefaultMxcsr) _mm_setcsr(kDefaultMxcsr);
  }
  ~IeeeEnvironment() {
    if (saved_ != kDefaultMxcsr) _mm_setcsr(saved_);
  }
  IeeeEnvironment(const IeeeEnvironment&) = delete;
  IeeeEnvironment& operator=(const IeeeEnvironment&) = delete;

 private:
  unsigned saved_;
};

}  // namespace quorvantine_lv2
