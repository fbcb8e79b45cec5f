// The floating-point environment of run(). Hosts often set flush-to-zero and denormals-are-zero
// for their own processing; the soft clip then would lose its subnormal samples and differ from
// the module. run() therefore works in the processor's default environment (round to nearest,
// gradual underflow, every exception masked) and gives the host's back when it returns: none
// per sample, and no control-register write at all when the host's modes are the default ones.
// The exception flags are left out of that comparison: they are sticky and nearly always set (the
// first inexact operation sets one), and writing the register waits for every floating-point
// operation before it, the previous block's included, which is dear next to a short block's work.
// With the host's modes the default, run()'s operations add their flags to the host's, as any
// code of the host's own would.
#pragma once

#include <xmmintrin.h>

#include "platform/fp_control.h"

namespace quorvantine_lv2 {

// The SSE control register set to `mode` for the guard's life when its modes (the sticky
// exception flags aside) differ from it, and given back on leaving.
class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(unsigned mode) noexcept
      : saved_(_mm_getcsr()), changed_((saved_ & ~platform::kMxcsrFlags) != mode) {
    if (changed_) _mm_setcsr(mode);
  }
  ~ScopedMxcsr() {
    if (changed_) _mm_setcsr(saved_);
  }
  ScopedMxcsr(const ScopedMxcsr&) = delete;
  ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

  // The modes in force now, the sticky exception flags aside.
  static unsigned currentModes() noexcept { return _mm_getcsr() & ~platform::kMxcsrFlags; }

 private:
  unsigned saved_;
  bool changed_;  // the modes before differ from `mode`
};

class IeeeEnvironment : public ScopedMxcsr {
 public:
  // All exceptions masked, rounding to nearest, no flush-to-zero, no denormals-are-zero.
  static constexpr unsigned kDefaultMxcsr = platform::kMxcsrDefault;

  IeeeEnvironment() noexcept : ScopedMxcsr(kDefaultMxcsr) {}
};

}  // namespace quorvantine_lv2
