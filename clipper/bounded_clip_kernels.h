// Block kernels of the soft clip for a caller that takes the clip factor from a user and feeds a
// mix (the LV2 plug-ins): the transfer of the module, scaled by an output level, with the clip
// factor held to its range and a non-finite input sample giving +0, all in the one pass that
// computes and stores each sample:
//
//   out[i] = float(g·level · ((a / (a·a·w + 1)) · (1/k))),  a = x·k,  g = k·0.25 + 1
//
// with x = in[i], or 0 where in[i] is infinite or NaN. The level joins the transfer's gain g
// before the last product, so a level of exactly 1 stores the module's bits, and any other level
// the module's value times the level within one rounding. Silence is the curve's own limit for
// large inputs, and it keeps a NaN from spreading through a mix; inside the range a non-finite
// output comes from nothing else.
// Each position's samples are read before it is written, so `out` may be `in` or `clip`; no
// kernel reads or writes outside positions 0 to count - 1, and none touches the floating-point
// environment.
#pragma once

#include <cstdint>

#include "clipper/clip_kernels.h"

namespace clipper {

// One clip factor over the block, already within the range (clampToClipFactorRange): 1/k and
// k*0.25 + 1 once a call, one division a sample.
using BoundedHeldClipKernel = void (*)(const float* in, float clip, double level, float* out,
                                       int32_t count);
// A clip factor a sample, each held to the range by the kernel itself.
using BoundedClipKernel = void (*)(const float* in, const float* clip, double level, float* out,
                                   int32_t count);

void boundedHeldClipBlockScalar(const float* in, float clip, double level, float* out,
                                int32_t count);
void boundedHeldClipBlockSse2(const float* in, float clip, double level, float* out,
                              int32_t count);
// Each executes its width's instructions: call it only where clipIsaRuns() answers true.
void boundedHeldClipBlockAvx(const float* in, float clip, double level, float* out,
                             int32_t count);
void boundedHeldClipBlockAvx512(const float* in, float clip, double level, float* out,
                                int32_t count);

void boundedClipBlockScalar(const float* in, const float* clip, double level, float* out,
                            int32_t count);
void boundedClipBlockSse2(const float* in, const float* clip, double level, float* out,
                          int32_t count);
void boundedClipBlockAvx(const float* in, const float* clip, double level, float* out,
                         int32_t count);
void boundedClipBlockAvx512(const float* in, const float* clip, double level, float* out,
                            int32_t count);

struct BoundedClipKernels {
  BoundedHeldClipKernel held;
  BoundedClipKernel perSample;
};

BoundedClipKernels boundedClipKernelsFor(ClipIsa isa) noexcept;

// The kernels of the width measured fastest on this processor: measured at the first call in
// the process (the first instantiation), then kept.
BoundedClipKernels selectedBoundedClipKernels() noexcept;

}  // namespace clipper
