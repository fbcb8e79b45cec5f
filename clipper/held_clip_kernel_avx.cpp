// The held-clip-factor kernel, four samples per 256-bit AVX instruction. Each lane performs the
// operations of heldClipTransfer in the same tree; no fused multiply-add. Only this function is
// compiled for AVX, for the reason given in clip_kernel_avx.cpp.
#include <immintrin.h>

#include "clipper/clip_transfer.h"
#include "clipper/held_clip_kernels.h"

namespace clipper {

__attribute__((target("avx"))) void heldClipBlockAvx(const float* in, float clip, float* out,
                                                     int32_t count) {
  const HeldClipFactor held = holdClipFactor(clip);
  const __m256d k = _mm256_set1_pd(held.k);
  const __m256d r = _mm256_set1_pd(held.reciprocal);
  const __m256d g = _mm256_set1_pd(held.gain);
  const __m256d shape = _mm256_set1_pd(kShape);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    const __m256d a = _mm256_mul_pd(x, k);
    const __m256d s = _mm256_mul_pd(a, a);
    const __m256d t = _mm256_mul_pd(s, shape);
    const __m256d q = _mm256_add_pd(t, one);
    const __m256d d = _mm256_div_pd(a, q);
    const __m256d e = _mm256_mul_pd(d, r);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, e)));
  }
  // Up to three samples remain: one at a time, never padded lanes.
  for (; i < count; ++i) out[i] = static_cast<float>(heldClipTransfer(in[i], held));
}

}  // namespace clipper
