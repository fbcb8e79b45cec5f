// The bounded kernels, four samples per 256-bit AVX instruction. Each lane performs the
// operations of the scalar path in the same tree; no fused multiply-add. Only these functions
// are compiled for AVX, for the reason given in clip_kernel_avx.cpp.
//
// The loops are software-pipelined: a step divides for samples that lie one or two steps ahead
// and finishes and stores samples whose quotients are already there. A division's long latency
// then no longer holds the rest of its step in the reorder buffer, which a busy sibling
// hyperthread halves (docs/lv2.md has the measurements).
#include <immintrin.h>

#include "clipper/bounded_clip_kernels.h"
#include "clipper/bounded_clip_sample.h"

namespace clipper {

namespace {

// Everything here is local to this file, so that no copy of it compiled for AVX can serve
// another caller.

struct HeldLanes {
  __m256d k, reciprocal, gain, shape, one;
};

// The quotient d = a / q of four samples: the part of the held transfer up to its division.
__attribute__((target("avx"))) inline __m256d heldQuotient(const HeldLanes& c, const float* in) {
  const __m256d a = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in)), c.k);
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, a), c.shape), c.one);
  return _mm256_div_pd(a, q);
}

// The rest: g * (d * r), rounded to float; a non-finite input's lane is still NaN.
__attribute__((target("avx"))) inline __m128 heldFinish(const HeldLanes& c, __m256d quotient) {
  return _mm256_cvtpd_ps(_mm256_mul_pd(c.gain, _mm256_mul_pd(quotient, c.reciprocal)));
}

struct PerSampleLanes {
  __m256d low, high, level, shape, slope, one;
};

// Four samples of the per-sample transfer up to its last product: e = d * r and the gain g.
struct PerSampleParts {
  __m256d e, gain;
};

// The four samples from position `at`. kLevelIsOne leaves out the product by a level of exactly
// 1, which changes no bit.
template <bool kLevelIsOne>
__attribute__((target("avx"))) inline PerSampleParts perSampleParts(const PerSampleLanes& c,
                                                                    const float* in,
                                                                    const float* clip,
                                                                    int32_t at) {
  // MAXPD answers its second operand when either is NaN: a NaN clip factor becomes the minimum.
  const __m256d k =
      _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(_mm_loadu_ps(clip + at)), c.low), c.high);
  const __m256d a = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + at)), k);
  const __m256d r = _mm256_div_pd(c.one, k);
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, a), c.shape), c.one);
  const __m256d g = _mm256_add_pd(_mm256_mul_pd(k, c.slope), c.one);
  return {_mm256_mul_pd(_mm256_div_pd(a, q), r), kLevelIsOne ? g : _mm256_mul_pd(g, c.level)};
}

__attribute__((target("avx"))) inline __m128 perSampleFinish(const PerSampleParts& parts) {
  return _mm256_cvtpd_ps(_mm256_mul_pd(parts.gain, parts.e));
}

// Stores results with a NaN as +0 (a lane not ordered with itself is masked to zero): the same
// bits as finiteOrZero on the input, since within the range a NaN result comes only from a
// non-finite input. Masking the rounded results rather than the input keeps the mask off the
// path that leads to the division, and masking eight at a time halves its instructions: both
// measured faster.
__attribute__((target("avx"))) inline void storeEightSilenced(float* target, __m128 low,
                                                              __m128 high) {
  const __m256 stored = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
  _mm256_storeu_ps(target, _mm256_and_ps(stored, _mm256_cmp_ps(stored, stored, _CMP_ORD_Q)));
}

__attribute__((target("avx"))) inline void storeFourSilenced(float* target, __m128 stored) {
  _mm_storeu_ps(target, _mm_and_ps(stored, _mm_cmpord_ps(stored, stored)));
}

}  // namespace

__attribute__((target("avx"))) void boundedHeldClipBlockAvx(const float* in, float clip,
                                                            double level, float* out,
                                                            int32_t count) {
  const HeldClipFactor scaled = holdScaledClipFactor(clip, level);
  const HeldLanes lanes = {_mm256_set1_pd(scaled.k), _mm256_set1_pd(scaled.reciprocal),
                           _mm256_set1_pd(scaled.gain), _mm256_set1_pd(kShape),
                           _mm256_set1_pd(1.0)};
  int32_t i = 0;
  // Quotients two steps of eight ahead; every position is read before it is written, so `out`
  // may be `in`.
  if (count >= 24) {
    __m256d ahead[4];
    for (int32_t j = 0; j < 4; ++j) ahead[j] = heldQuotient(lanes, in + 4 * j);
    for (; i + 24 <= count; i += 8) {
      const __m256d next0 = heldQuotient(lanes, in + i + 16);
      const __m256d next1 = heldQuotient(lanes, in + i + 20);
      storeEightSilenced(out + i, heldFinish(lanes, ahead[0]), heldFinish(lanes, ahead[1]));
      ahead[0] = ahead[2];
      ahead[1] = ahead[3];
      ahead[2] = next0;
      ahead[3] = next1;
    }
    storeEightSilenced(out + i, heldFinish(lanes, ahead[0]), heldFinish(lanes, ahead[1]));
    storeEightSilenced(out + i + 8, heldFinish(lanes, ahead[2]), heldFinish(lanes, ahead[3]));
    i += 16;
  }
  for (; i + 8 <= count; i += 8) {
    const __m128 low = heldFinish(lanes, heldQuotient(lanes, in + i));
    storeEightSilenced(out + i, low, heldFinish(lanes, heldQuotient(lanes, in + i + 4)));
  }
  if (i + 4 <= count) {
    storeFourSilenced(out + i, heldFinish(lanes, heldQuotient(lanes, in + i)));
    i += 4;
  }
  // Up to three samples remain: one at a time, never padded lanes.
  for (; i < count; ++i) out[i] = boundedHeldClipSample(in[i], scaled);
}

namespace {

template <bool kLevelIsOne>
__attribute__((target("avx"))) inline void boundedClipBlock(const float* in, const float* clip,
                                                            double level, float* out,
                                                            int32_t count) {
  // The range's bounds are floats, so clamping the widened clip factor is clamping the float.
  const PerSampleLanes lanes = {_mm256_set1_pd(kClipFactorMin), _mm256_set1_pd(kClipFactorMax),
                                _mm256_set1_pd(level),          _mm256_set1_pd(kShape),
                                _mm256_set1_pd(kGainSlope),     _mm256_set1_pd(1.0)};
  int32_t i = 0;
  // One step of eight ahead: two of these carry twice the registers and spill, which measured
  // slower. Every position of `in` and `clip` is read before it is written.
  if (count >= 16) {
    PerSampleParts ahead0 = perSampleParts<kLevelIsOne>(lanes, in, clip, 0);
    PerSampleParts ahead1 = perSampleParts<kLevelIsOne>(lanes, in, clip, 4);
    for (; i + 16 <= count; i += 8) {
      const PerSampleParts next0 = perSampleParts<kLevelIsOne>(lanes, in, clip, i + 8);
      const PerSampleParts next1 = perSampleParts<kLevelIsOne>(lanes, in, clip, i + 12);
      storeEightSilenced(out + i, perSampleFinish(ahead0), perSampleFinish(ahead1));
      ahead0 = next0;
      ahead1 = next1;
    }
    storeEightSilenced(out + i, perSampleFinish(ahead0), perSampleFinish(ahead1));
    i += 8;
  }
  for (; i + 8 <= count; i += 8) {
    const __m128 low = perSampleFinish(perSampleParts<kLevelIsOne>(lanes, in, clip, i));
    const __m128 high = perSampleFinish(perSampleParts<kLevelIsOne>(lanes, in, clip, i + 4));
    storeEightSilenced(out + i, low, high);
  }
  if (i + 4 <= count) {
    storeFourSilenced(out + i, perSampleFinish(perSampleParts<kLevelIsOne>(lanes, in, clip, i)));
    i += 4;
  }
  for (; i < count; ++i) out[i] = boundedClipSample(in[i], clip[i], level);
}

}  // namespace

// The default level, 0 dB, is the common case: its loop has one product fewer a vector.
__attribute__((target("avx"))) void boundedClipBlockAvx(const float* in, const float* clip,
                                                        double level, float* out,
                                                        int32_t count) {
  if (level == 1.0) {
    boundedClipBlock<true>(in, clip, level, out, count);
  } else {
    boundedClipBlock<false>(in, clip, level, out, count);
  }
}

}  // namespace clipper
