// The loops of the limit plug-ins (limit_plugins.cpp), also timed bare beside our kernels by
// lv2_limits_bench: the same code in both places, so that the two measurements compare alike.
// Written over the soft clip's lane types at every vector width, and run at the width measured
// fastest on this processor, so that a limit is the fastest this machine divides.
#pragma once

#include <cstdint>

#include "clipper/clip_kernels.h"

namespace quorvantine_limits {

// out[i] = float(double(in[i]) / held): the floor of a held clip factor's one division.
using DivideOnce = void (*)(const float* in, double held, float* out, uint32_t count);
// Two independent divisions a sample, one by the signal: the floor of a moving clip factor.
using DivideTwice = void (*)(const float* in, const float* signal, float* out, uint32_t count);

struct LimitLoops {
  DivideOnce divideOnce;
  DivideTwice divideTwice;
};

// The loops of one width (one the processor runs).
LimitLoops limitLoopsFor(clipper::ClipIsa isa);
// The loops of the fastest width: measured at the first call in the process, then kept.
LimitLoops fastestLimitLoops();
// The width that fastestLimitLoops() measured.
clipper::ClipIsa fastestLimitWidth();

}  // namespace quorvantine_limits
