// The plug-in's own passes over a chunk, beside the core's kernel: packed SSE2, which every
// x86-64 processor has, with a one-at-a-time tail.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "lv2/clip_factor_range.h"

namespace quorvantine_lv2 {

// A non-finite input sample is the only thing that makes the transfer non-finite while the clip
// factor is within the range; in a mix it would spread, so it becomes silence, the curve's limit.
// A sample that is not ordered with itself (NaN) is masked to +0; every other one keeps its
// bits, -0 included.
inline void silenceNonFinite(float* out, int32_t count) noexcept {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 v = _mm_loadu_ps(out + i);
    _mm_storeu_ps(out + i, _mm_and_ps(v, _mm_cmpord_ps(v, v)));
  }
  for (; i < count; ++i) {
    if (out[i] != out[i]) out[i] = 0.0f;
  }
}

// clampClipFactor on four samples at a time: MAXPS answers its second operand when either is
// NaN, so NaN lands on the minimum here too.
inline void clampClipFactors(const float* in, float* out, int32_t count) noexcept {
  const __m128 low = _mm_set1_ps(kClipFactorMin);
  const __m128 high = _mm_set1_ps(kClipFactorMax);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(out + i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), low), high));
  }
  for (; i < count; ++i) out[i] = clampClipFactor(in[i]);
}

}  // namespace quorvantine_lv2
