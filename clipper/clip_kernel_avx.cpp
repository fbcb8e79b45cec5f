// Four samples per 256-bit AVX instruction, at double precision: one 128-bit load of four floats
// widens exactly to four doubles, and one conversion narrows the four results back, rounding as
// the scalar store does. Each lane performs exactly the operations of clipTransfer in the same
// tree. No fused multiply-add: the target is AVX alone.
//
// Only this function is compiled for AVX (a target attribute, not a file-wide -mavx), so no
// inline function of a shared header can be emitted here with AVX instructions and then be picked
// by the linker for code that runs on processors without them.
#include <immintrin.h>

#include "clipper/clip_kernels.h"
#include "clipper/clip_transfer.h"

namespace clipper {

__attribute__((target("avx"))) void clipBlockAvx(const float* in, const float* clip, float* out,
                                                 int32_t count) {
  const __m256d shape = _mm256_set1_pd(kShape);
  const __m256d slope = _mm256_set1_pd(kGainSlope);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // All inputs of the four positions are loaded before any of them is stored.
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    const __m256d k = _mm256_cvtps_pd(_mm_loadu_ps(clip + i));
    const __m256d a = _mm256_mul_pd(x, k);
    const __m256d r = _mm256_div_pd(one, k);
    const __m256d s = _mm256_mul_pd(a, a);
    const __m256d t = _mm256_mul_pd(s, shape);
    const __m256d q = _mm256_add_pd(t, one);
    const __m256d d = _mm256_div_pd(a, q);
    const __m256d e = _mm256_mul_pd(d, r);
    const __m256d g = _mm256_add_pd(_mm256_mul_pd(k, slope), one);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, e)));
  }
  // Up to three samples remain: one at a time (compiled here with VEX encoding), never padded
  // lanes that could raise exceptions the block itself does not.
  for (; i < count; ++i) out[i] = static_cast<float>(clipTransfer(in[i], clip[i]));
}

}  // namespace clipper
