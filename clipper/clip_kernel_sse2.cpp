// Two samples per packed SSE2 instruction, at double precision. Each lane performs exactly the
// operations of clipTransfer in the same tree, so every lane stores the bits the scalar kernel
// stores; packed IEEE operations round each lane as the scalar ones do.
#include <emmintrin.h>

#include "clipper/clip_kernels.h"
#include "clipper/clip_transfer.h"

namespace clipper {

namespace {

// Two floats from possibly unaligned memory, widened exactly to doubles.
inline __m128d loadTwo(const float* source) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source))));
}

inline void storeTwo(float* target, __m128d values) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target), _mm_castps_si128(_mm_cvtpd_ps(values)));
}

}  // namespace

void clipBlockSse2(const float* in, const float* clip, float* out, int32_t count) {
  const __m128d shape = _mm_set1_pd(kShape);
  const __m128d slope = _mm_set1_pd(kGainSlope);
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    // Both inputs of both positions are loaded before either position is stored.
    const __m128d x = loadTwo(in + i);
    const __m128d k = loadTwo(clip + i);
    const __m128d a = _mm_mul_pd(x, k);
    const __m128d r = _mm_div_pd(one, k);
    const __m128d s = _mm_mul_pd(a, a);
    const __m128d t = _mm_mul_pd(s, shape);
    const __m128d q = _mm_add_pd(t, one);
    const __m128d d = _mm_div_pd(a, q);
    const __m128d e = _mm_mul_pd(d, r);
    const __m128d g = _mm_add_pd(_mm_mul_pd(k, slope), one);
    storeTwo(out + i, _mm_mul_pd(g, e));
  }
  // An odd count leaves one sample; a lane of padding would compute on values that are not
  // samples and could raise exceptions that the block itself does not.
  if (i < count) out[i] = static_cast<float>(clipTransfer(in[i], clip[i]));
}

}  // namespace clipper
