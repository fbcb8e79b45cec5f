// Block kernels of the soft clip for a clip factor that holds one value over the block:
// out[i] = float(clipTransfer(in[i], clip)) for i < count, the bits that the kernels of
// clip_kernels.h store for a clip buffer full of `clip`. 1/k and k*0.25 + 1 are computed once a
// call instead of once a sample, which leaves one division a sample. Each position's sample is
// read before it is written, so `out` may be `in`; no kernel reads or writes outside positions 0
// to count - 1, and none touches the floating-point environment.
#pragma once

#include <cstdint>

#include "clipper/clip_kernels.h"

namespace clipper {

using HeldClipKernel = void (*)(const float* in, float clip, float* out, int32_t count);

void heldClipBlockScalar(const float* in, float clip, float* out, int32_t count);
void heldClipBlockSse2(const float* in, float clip, float* out, int32_t count);
// Executes AVX instructions: call it only where clipIsaFor() answered kAvx.
void heldClipBlockAvx(const float* in, float clip, float* out, int32_t count);

HeldClipKernel heldClipKernelFor(ClipIsa isa) noexcept;

// The widest path that this processor and OS run, by the same choice as selectedClipKernel()
// without a ceiling. Reads the processor's features on every call: call it once, not per block.
HeldClipKernel selectedHeldClipKernel() noexcept;

}  // namespace clipper
