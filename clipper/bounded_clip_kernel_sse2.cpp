// The bounded kernels, two samples per packed SSE2 instruction. Each lane performs the
// operations of the scalar path in the same tree.
#include <emmintrin.h>

#include <cfloat>

#include "clipper/bounded_clip_kernels.h"
#include "clipper/bounded_clip_sample.h"

namespace clipper {

namespace {

inline __m128 loadTwoFloats(const float* source) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)));
}

// finiteOrZero on two samples, widened: |x| <= FLT_MAX is false for infinities and NaN.
inline __m128d loadTwoFinite(const float* source) {
  const __m128 x = loadTwoFloats(source);
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  return _mm_cvtps_pd(_mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX))));
}

inline void storeTwo(float* target, __m128d values) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target), _mm_castps_si128(_mm_cvtpd_ps(values)));
}

}  // namespace

void boundedHeldClipBlockSse2(const float* in, float clip, double level, float* out,
                              int32_t count) {
  const HeldClipFactor scaled = holdScaledClipFactor(clip, level);
  const __m128d k = _mm_set1_pd(scaled.k);
  const __m128d r = _mm_set1_pd(scaled.reciprocal);
  const __m128d g = _mm_set1_pd(scaled.gain);
  const __m128d shape = _mm_set1_pd(kShape);
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d a = _mm_mul_pd(loadTwoFinite(in + i), k);
    const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(a, a), shape), one);
    storeTwo(out + i, _mm_mul_pd(g, _mm_mul_pd(_mm_div_pd(a, q), r)));
  }
  // No padded lane: it could raise exceptions that the block itself does not.
  if (i < count) out[i] = boundedHeldClipSample(in[i], scaled);
}

void boundedClipBlockSse2(const float* in, const float* clip, double level, float* out,
                          int32_t count) {
  // The range's bounds are floats, so clamping the widened clip factor is clamping the float.
  const __m128d low = _mm_set1_pd(kClipFactorMin);
  const __m128d high = _mm_set1_pd(kClipFactorMax);
  const __m128d gain = _mm_set1_pd(level);
  const __m128d shape = _mm_set1_pd(kShape);
  const __m128d slope = _mm_set1_pd(kGainSlope);
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    // MAXPD answers its second operand when either is NaN: a NaN clip factor becomes the minimum.
    const __m128d k = _mm_min_pd(_mm_max_pd(_mm_cvtps_pd(loadTwoFloats(clip + i)), low), high);
    const __m128d a = _mm_mul_pd(loadTwoFinite(in + i), k);
    const __m128d r = _mm_div_pd(one, k);
    const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(a, a), shape), one);
    const __m128d g = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(k, slope), one), gain);
    storeTwo(out + i, _mm_mul_pd(g, _mm_mul_pd(_mm_div_pd(a, q), r)));
  }
  if (i < count) out[i] = boundedClipSample(in[i], clip[i], level);
}

}  // namespace clipper
