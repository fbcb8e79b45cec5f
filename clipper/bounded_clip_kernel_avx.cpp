// The bounded kernels, four samples per 256-bit AVX instruction. Each lane performs the
// operations of the scalar path in the same tree; no fused multiply-add. Only these functions
// are compiled for AVX, for the reason given in clip_kernel_avx.cpp.
#include <immintrin.h>

#include <cfloat>

#include "clipper/bounded_clip_kernels.h"
#include "clipper/bounded_clip_sample.h"

namespace clipper {

namespace {

// finiteOrZero on four samples, widened: |x| <= FLT_MAX is false for infinities and NaN. Local
// to this file, so no copy of it compiled for AVX can serve another caller.
__attribute__((target("avx"))) inline __m256d loadFourFinite(const float* source) {
  const __m128 x = _mm_loadu_ps(source);
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  return _mm256_cvtps_pd(_mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX))));
}

}  // namespace

__attribute__((target("avx"))) void boundedHeldClipBlockAvx(const float* in, float clip,
                                                            double level, float* out,
                                                            int32_t count) {
  const HeldClipFactor scaled = holdScaledClipFactor(clip, level);
  const __m256d k = _mm256_set1_pd(scaled.k);
  const __m256d r = _mm256_set1_pd(scaled.reciprocal);
  const __m256d g = _mm256_set1_pd(scaled.gain);
  const __m256d shape = _mm256_set1_pd(kShape);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d a = _mm256_mul_pd(loadFourFinite(in + i), k);
    const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, a), shape), one);
    const __m256d e = _mm256_mul_pd(_mm256_div_pd(a, q), r);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, e)));
  }
  // Up to three samples remain: one at a time, never padded lanes.
  for (; i < count; ++i) out[i] = boundedHeldClipSample(in[i], scaled);
}

__attribute__((target("avx"))) void boundedClipBlockAvx(const float* in, const float* clip,
                                                        double level, float* out,
                                                        int32_t count) {
  // The range's bounds are floats, so clamping the widened clip factor is clamping the float.
  const __m256d low = _mm256_set1_pd(kClipFactorMin);
  const __m256d high = _mm256_set1_pd(kClipFactorMax);
  const __m256d gain = _mm256_set1_pd(level);
  const __m256d shape = _mm256_set1_pd(kShape);
  const __m256d slope = _mm256_set1_pd(kGainSlope);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // MAXPD answers its second operand when either is NaN: a NaN clip factor becomes the minimum.
    const __m256d k =
        _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(_mm_loadu_ps(clip + i)), low), high);
    const __m256d a = _mm256_mul_pd(loadFourFinite(in + i), k);
    const __m256d r = _mm256_div_pd(one, k);
    const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, a), shape), one);
    const __m256d g = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(k, slope), one), gain);
    const __m256d e = _mm256_mul_pd(_mm256_div_pd(a, q), r);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, e)));
  }
  for (; i < count; ++i) out[i] = boundedClipSample(in[i], clip[i], level);
}

}  // namespace clipper
