// Block kernels of the soft clip: out[i] = float(clipTransfer(in[i], clip[i])) for i < count.
// Every kernel stores the same bits for every input, alignment and length, and each position's
// two samples are read before it is written, so `out` may be `in` or `clip`.
#pragma once

#include <cstdint>

namespace clipper {

using ClipKernel = void (*)(const float* in, const float* clip, float* out, int32_t count);

// Instruction-set paths, narrowest first.
enum class ClipIsa : int32_t { kScalar = 0 };

void clipBlockScalar(const float* in, const float* clip, float* out, int32_t count);

// The widest kernel that this processor and operating system run. Chosen once, then a load.
ClipKernel selectedClipKernel() noexcept;

}  // namespace clipper
