/*
 * Computes x/k + 1/k, or x/k alone, over a block of floats, two, four or eight doubles at a time,
 * which bounds how fast a dividing kernel can run. The vector loops take whole groups and leave
 * the remaining samples to scalar helpers with the same arithmetic, so the count need not be a
 * multiple of the width. limitsOfThisProcessor gathers the kernels that may be called here; the
 * wider ones must not run without its checks. A tanh loop stands beside them for comparison.
 */
#include "bench/baseline_kernels.h"

#include <immintrin.h>

#include <cmath>

#include "clipper/clip_kernels.h"

namespace qvbench {

namespace {

// Keeps the two quotients apart instead of dividing x + 1 once, so the tail does the same two
// divisions as the vector loops. With x = 0.5 and k = 2 it gives 0.25 + 0.5 = 0.75.
inline double limitOne(float x, float k) {
  const double kd = k;
  return static_cast<double>(x) / kd + 1.0 / kd;
}

// The cast makes x a double, so k is promoted too and the division is done at double precision.
inline double oneDivision(float x, float k) { return static_cast<double>(x) / k; }

}  // namespace

void limitKernel128(const float* in, const float* clip, float* out, int32_t count) {
  const __m128d one = _mm_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    // Loads exactly eight bytes, the two floats that get widened, so the last pair never reads
    // past the block; the casts change only the type.
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i))));
    const __m128d k = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(clip + i))));
    const __m128d y = _mm_add_pd(_mm_div_pd(x, k), _mm_div_pd(one, k));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(_mm_cvtpd_ps(y)));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(limitOne(in[i], clip[i]));
}

// The target attribute allows AVX instructions in this function alone, so a caller must have
// checked the processor first.
__attribute__((target("avx"))) void limitKernel256(const float* in, const float* clip, float* out,
                                                   int32_t count) {
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  // With count = 10, two rounds cover samples 0 to 7 and the scalar loop does 8 and 9.
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    const __m256d k = _mm256_cvtps_pd(_mm_loadu_ps(clip + i));
    const __m256d y = _mm256_add_pd(_mm256_div_pd(x, k), _mm256_div_pd(one, k));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(y));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(limitOne(in[i], clip[i]));
}

void oneDivisionLimit128(const float* in, const float* clip, float* out, int32_t count) {
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i))));
    const __m128d k = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(clip + i))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(_mm_cvtpd_ps(_mm_div_pd(x, k))));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(oneDivision(in[i], clip[i]));
}

__attribute__((target("avx"))) void oneDivisionLimit256(const float* in, const float* clip,
                                                        float* out, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    const __m256d k = _mm256_cvtps_pd(_mm_loadu_ps(clip + i));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_div_pd(x, k)));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(oneDivision(in[i], clip[i]));
}

// GCC 12's own AVX-512 conversion intrinsics start from an "undefined" register that its
// -Wmaybe-uninitialized then reports; the warning is about the header, not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) void limitKernel512(const float* in, const float* clip,
                                                       float* out, int32_t count) {
  const __m512d one = _mm512_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Eight floats widen to one full register of doubles; the load needs no alignment.
    const __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(in + i));
    const __m512d k = _mm512_cvtps_pd(_mm256_loadu_ps(clip + i));
    const __m512d y = _mm512_add_pd(_mm512_div_pd(x, k), _mm512_div_pd(one, k));
    _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(y));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(limitOne(in[i], clip[i]));
}

__attribute__((target("avx512f"))) void oneDivisionLimit512(const float* in, const float* clip,
                                                            float* out, int32_t count) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(in + i));
    const __m512d k = _mm512_cvtps_pd(_mm256_loadu_ps(clip + i));
    _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(_mm512_div_pd(x, k)));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(oneDivision(in[i], clip[i]));
}

#pragma GCC diagnostic pop

void tanhClipKernel(const float* in, const float* clip, float* out, int32_t count) {
  // Both factors are float, so std::tanh picks its float overload.
  for (int32_t i = 0; i < count; ++i) out[i] = std::tanh(clip[i] * in[i]);
}

std::vector<Limits> limitsOfThisProcessor() {
  const clipper::CpuFeatures features = clipper::readCpuFeatures();
  // The 128-bit pair goes in without a check, so the list is never empty. Each wider pair is
  // tested on its own and appended in rising width.
  std::vector<Limits> limits = {{"128-bit", "128", &limitKernel128, &oneDivisionLimit128}};
  if (clipper::clipIsaRuns(clipper::ClipIsa::kAvx, features)) {
    limits.push_back({"256-bit", "256", &limitKernel256, &oneDivisionLimit256});
  }
  if (clipper::clipIsaRuns(clipper::ClipIsa::kAvx512, features)) {
    limits.push_back({"512-bit", "512", &limitKernel512, &oneDivisionLimit512});
  }
  return limits;
}

}  // namespace qvbench
