// The one-division limit's loop with ten extra independent instructions a step of eight samples,
// for lv2_limits_bench: what the soft clip's products cost beside the division, apart from the
// rest of the kernel. Ten is about what our held kernel issues beyond the limit's loop (ten
// products and two sums a step). The extras work on registers of their own, so they lengthen no
// chain of the division; asm keeps the compiler from dropping them.
#pragma once

#include <cstdint>

namespace quorvantine_lv2 {

enum class ExtraWork {
  kNone,           // the limit's loop by hand, to show it is the compiler's
  kProducts256,    // ten 256-bit products
  kProducts128,    // ten 128-bit products: the same ports as the 256-bit ones, half the width
  kLogic256,       // ten 256-bit ANDs, which also issue on a port without arithmetic
  kProducts512,    // ten 512-bit products, beside the 512-bit limit's loop
  kLogic512,       // ten 512-bit ANDs, likewise
};

// out[i] = float(double(in[i]) / held), count a multiple of 8, with the extra work. Executes AVX
// instructions, and AVX-512F ones for the 512-bit extras (whose loop divides 512 bits at a time).
void divideOnceWithExtraWork(ExtraWork extra, const float* in, double held, float* out,
                             int32_t count);

}  // namespace quorvantine_lv2
