// The held-clip-factor kernel, two samples per packed SSE2 instruction. Each lane performs the
// operations of heldClipTransfer in the same tree.
#include <emmintrin.h>

#include "clipper/clip_transfer.h"
#include "clipper/held_clip_kernels.h"

namespace clipper {

void heldClipBlockSse2(const float* in, float clip, float* out, int32_t count) {
  const HeldClipFactor held = holdClipFactor(clip);
  const __m128d k = _mm_set1_pd(held.k);
  const __m128d r = _mm_set1_pd(held.reciprocal);
  const __m128d g = _mm_set1_pd(held.gain);
  const __m128d shape = _mm_set1_pd(kShape);
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d x = _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i))));
    const __m128d a = _mm_mul_pd(x, k);
    const __m128d s = _mm_mul_pd(a, a);
    const __m128d t = _mm_mul_pd(s, shape);
    const __m128d q = _mm_add_pd(t, one);
    const __m128d d = _mm_div_pd(a, q);
    const __m128d e = _mm_mul_pd(d, r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(g, e))));
  }
  // No padded lane: it could raise exceptions that the block itself does not.
  if (i < count) out[i] = static_cast<float>(heldClipTransfer(in[i], held));
}

}  // namespace clipper
