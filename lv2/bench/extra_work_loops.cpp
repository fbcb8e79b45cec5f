/*
 * Divides a block of floats by one held double and, after each step of eight samples, issues ten
 * more instructions whose results reach no output. The entry function picks a template
 * instantiation once per call, so the choice of extra work costs no branch inside the loop.
 * Samples are widened to double, divided, narrowed and stored the same way in every variant. Only
 * the registers of the extra work differ, and these live for one call.
 */
#include "lv2/bench/extra_work_loops.h"

#include <immintrin.h>

namespace quorvantine_lv2 {

namespace {

// Ten copies of one instruction, each on its own operand register.
#define QV_TEN(op)                                                                            \
  op " %0, %0, %0\n\t" op " %1, %1, %1\n\t" op " %2, %2, %2\n\t" op " %3, %3, %3\n\t" op     \
     " %4, %4, %4\n\t" op " %5, %5, %5\n\t" op " %6, %6, %6\n\t" op " %7, %7, %7\n\t" op      \
     " %8, %8, %8\n\t" op " %9, %9, %9\n\t"

// The type of seed sets the width of the extra work alone: __m256d makes the operands ymm
// registers, __m128d makes them xmm. The division stays at 256 bits either way.
template <ExtraWork kExtra, typename Lanes>
__attribute__((target("avx"))) void divideWith(const float* in, double held, float* out,
                                               int32_t count, Lanes seed) {
  const __m256d divisor = _mm256_set1_pd(held);
  // Products of 1 by itself and ANDs of a value with itself never change the registers, so the
  // extra work meets no subnormal, overflow or NaN.
  Lanes r0 = seed, r1 = seed, r2 = seed, r3 = seed, r4 = seed, r5 = seed, r6 = seed, r7 = seed,
        r8 = seed, r9 = seed;
  // A count of 12 would still run the step at i = 8 and touch element 15, hence the multiple of 8.
  // Zero or a negative count does nothing.
  for (int32_t i = 0; i < count; i += 8) {
    const __m256 eight = _mm256_loadu_ps(in + i);
    // Four doubles fill a 256-bit register, so eight samples take two divisions here, against one
    // in the 512-bit loop.
    const __m256d low = _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(eight)), divisor);
    const __m256d high = _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(eight, 1)), divisor);
    _mm256_storeu_ps(out + i, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                                   _mm256_cvtpd_ps(high), 1));
    if constexpr (kExtra == ExtraWork::kProducts256 || kExtra == ExtraWork::kProducts128) {
      // Each register is both read and written, so a copy waits for its own result from the
      // previous step but never for the other nine.
      asm volatile(QV_TEN("vmulpd")
                   : "+x"(r0), "+x"(r1), "+x"(r2), "+x"(r3), "+x"(r4), "+x"(r5), "+x"(r6),
                     "+x"(r7), "+x"(r8), "+x"(r9));
    } else if constexpr (kExtra == ExtraWork::kLogic256) {
      asm volatile(QV_TEN("vandpd")
                   : "+x"(r0), "+x"(r1), "+x"(r2), "+x"(r3), "+x"(r4), "+x"(r5), "+x"(r6),
                     "+x"(r7), "+x"(r8), "+x"(r9));
    }
  }
}

// GCC 12's own AVX-512 conversion intrinsics start from an "undefined" register that its
// -Wmaybe-uninitialized then reports; the warning is about the header, not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same at 512 bits: the limit's 512-bit loop, eight samples a division.
template <ExtraWork kExtra>
__attribute__((target("avx512f"))) void divideWith512(const float* in, double held, float* out,
                                                      int32_t count) {
  const __m512d divisor = _mm512_set1_pd(held);
  __m512d r0 = _mm512_set1_pd(1.0), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0, r6 = r0, r7 = r0,
          r8 = r0, r9 = r0;
  for (int32_t i = 0; i < count; i += 8) {
    const __m512d quotient = _mm512_div_pd(_mm512_cvtps_pd(_mm256_loadu_ps(in + i)), divisor);
    _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(quotient));
    if constexpr (kExtra == ExtraWork::kProducts512) {
      asm volatile(QV_TEN("vmulpd")
                   : "+v"(r0), "+v"(r1), "+v"(r2), "+v"(r3), "+v"(r4), "+v"(r5), "+v"(r6),
                     "+v"(r7), "+v"(r8), "+v"(r9));
    } else {
      // vpandq belongs to AVX-512F, while the 512-bit vandpd would need AVX-512DQ as well.
      asm volatile(QV_TEN("vpandq")
                   : "+v"(r0), "+v"(r1), "+v"(r2), "+v"(r3), "+v"(r4), "+v"(r5), "+v"(r6),
                     "+v"(r7), "+v"(r8), "+v"(r9));
    }
  }
}

#undef QV_TEN

}  // namespace

// Nothing here checks the processor: the caller must know that it has AVX, and AVX-512F before
// asking for a 512-bit variant.
__attribute__((target("avx"))) void divideOnceWithExtraWork(ExtraWork extra, const float* in,
                                                            double held, float* out,
                                                            int32_t count) {
  const __m256d wide = _mm256_set1_pd(1.0);
  const __m128d narrow = _mm_set1_pd(1.0);
  // There is no default: a value outside the enumeration leaves out unwritten.
  switch (extra) {
    case ExtraWork::kNone: return divideWith<ExtraWork::kNone>(in, held, out, count, wide);
    case ExtraWork::kProducts256:
      return divideWith<ExtraWork::kProducts256>(in, held, out, count, wide);
    case ExtraWork::kProducts128:
      return divideWith<ExtraWork::kProducts128>(in, held, out, count, narrow);
    case ExtraWork::kLogic256: return divideWith<ExtraWork::kLogic256>(in, held, out, count, wide);
    // The 512-bit loop makes its own seed of ones, so no 512-bit vector passes through this AVX
    // function.
    case ExtraWork::kProducts512: return divideWith512<ExtraWork::kProducts512>(in, held, out, count);
    case ExtraWork::kLogic512: return divideWith512<ExtraWork::kLogic512>(in, held, out, count);
  }
}

}  // namespace quorvantine_lv2

#pragma GCC diagnostic pop
