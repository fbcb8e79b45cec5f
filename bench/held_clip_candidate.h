// A candidate soft clip on AVX that computes 1/k and k*0.25 + 1 once per run of equal clip-factor
// samples instead of once per sample; not shipped. It stores the bits of the shipped kernels.
#pragma once

#include <cstdint>

namespace qvbench {

void heldClipCandidateAvx(const float* in, const float* clip, float* out, int32_t count);

}  // namespace qvbench
