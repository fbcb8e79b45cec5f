// Four samples per 256-bit AVX instruction, the steps of clipTransfer in the same tree. Where the
// four clip-factor samples have, lane by lane, the bit patterns of the last four whose r = 1/k and
// g = k*0.25 + 1 were computed, those are reused: the same operation on the same bits gives the
// same bits, for -0, every NaN payload and every other value, so comparing bits (not values)
// keeps every result exact. Only d = a/q is then divided per sample. Comparing lane by lane, not
// with one broadcast value, keeps a clip factor that changes every sample down to one compare
// and one branch per four samples. Nothing is carried from one call to the next.
#include "bench/held_clip_candidate.h"

#include <immintrin.h>

#include "clipper/clip_transfer.h"

namespace qvbench {

__attribute__((target("avx"))) void heldClipCandidateAvx(const float* in, const float* clip,
                                                         float* out, int32_t count) {
  const __m256d shape = _mm256_set1_pd(clipper::kShape);
  const __m256d slope = _mm256_set1_pd(clipper::kGainSlope);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  if (count >= 4) {
    // The complement of the first four samples' bits matches none of them: the first group is
    // computed in full.
    __m128i heldBits = _mm_xor_si128(_mm_castps_si128(_mm_loadu_ps(clip)), _mm_set1_epi32(-1));
    __m256d heldR = one;
    __m256d heldG = one;
    for (; i + 4 <= count; i += 4) {
      const __m128 clipFloats = _mm_loadu_ps(clip + i);
      const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
      const __m256d k = _mm256_cvtps_pd(clipFloats);
      const __m256d a = _mm256_mul_pd(x, k);
      const __m256d s = _mm256_mul_pd(a, a);
      const __m256d t = _mm256_mul_pd(s, shape);
      const __m256d q = _mm256_add_pd(t, one);
      const __m256d d = _mm256_div_pd(a, q);
      const __m128i clipBits = _mm_castps_si128(clipFloats);
      if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(clipBits, heldBits))) != 0xF) {
        heldR = _mm256_div_pd(one, k);
        heldG = _mm256_add_pd(_mm256_mul_pd(k, slope), one);
        heldBits = clipBits;
      }
      const __m256d e = _mm256_mul_pd(d, heldR);
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(heldG, e)));
    }
  }
  for (; i < count; ++i) out[i] = static_cast<float>(clipper::clipTransfer(in[i], clip[i]));
}

}  // namespace qvbench
