// Lane types: one double, and vectors of 2, 4 and 8 doubles. The transfer and the block loops
// (clip_transfer.h, clip_block_loops.h) are written once over these; each lane type adds only
// what its width needs: load floats widened exactly to doubles, store doubles rounded to float,
// a constant in every lane, the clip factor's clamp and the silencing store. The packed widths'
// functions look alike because each is one instruction of its width; the compiler maps none of
// the conversions, an exact broadcast, nor MAXPD/MINPD, from generic vector code to that one
// instruction.
//
// Arithmetic is the compiler's own on its vector types (a * b, a / b, a + b), so every lane
// performs the IEEE operation of the scalar path, rounded by itself.
//
// Each width's kernels are a file of their own, compiled for that width's instruction set
// (clip_kernel_*.cpp, bounded_clip_kernel_*.cpp), and everything in this header, clip_transfer.h
// and clip_block_loops.h has internal linkage: each such file has its own copies, so no copy
// compiled for AVX-512 can be the one that the linker keeps for a caller without it, and no
// vector crosses a call between functions of different instruction sets, whatever the compiler
// inlines. Each width's functions here also carry their own target, so that the header compiles
// in a file built for a narrower one.
//
// Written here rather than taken from a SIMD library: Debian's xsimd (8.1) widens four floats
// into a 256-bit batch of doubles, and eight into a 512-bit one, as two halves stored to the
// stack and reloaded whole, a store-forwarding stall in the hot loop where one vcvtps2pd does
// it; and its AVX-512 batch compiles only in a file built with -mavx512f, which is the hazard
// named above. docs/speed.md has the two loops side by side.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "clipper/clip_factor_range.h"

// A vector passes between functions of one file and one instruction set only; the notes about
// the calling convention of wider vectors concern calls between files or instruction sets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace clipper {

// Internal to each file that includes this: see clip_lanes.h.
namespace {

// The compiler's vector types, without the aliasing attribute of the intrinsics' own types
// (which a template argument would drop); the intrinsics take and give them as they are.
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

// One sample at a time, in the scalar SSE2 unit.
struct Lanes1 {
  using Doubles = double;
  static constexpr int32_t kWidth = 1;
  static Doubles splat(double value) { return value; }
  static Doubles load(const float* source) { return *source; }
  static void store(float* target, Doubles values) { *target = static_cast<float>(values); }
  // Held to [low, high] in the order of MAXPD then MINPD: NaN gives `low`.
  static Doubles clamp(Doubles k, Doubles low, Doubles high) {
    const Doubles atLeast = k > low ? k : low;
    return atLeast < high ? atLeast : high;
  }
  // Rounded to float; a NaN stored as +0.
  static void storeSilenced(float* target, Doubles values) {
    const float stored = static_cast<float>(values);
    *target = stored == stored ? stored : 0.0f;
  }
};

// Two samples per packed SSE2 instruction (the baseline of every build).
struct Lanes2 {
  using Doubles = Doubles2;
  static constexpr int32_t kWidth = 2;
  // A broadcast, exact for -0 and every NaN (the compiler's own, an addition to a vector of
  // zeros, turns -0 into +0).
  static Doubles splat(double value) { return _mm_set1_pd(value); }
  static __m128 loadFloats(const float* source) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)));
  }
  static Doubles load(const float* source) { return _mm_cvtps_pd(loadFloats(source)); }
  static void storeFloats(float* target, __m128 floats) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target), _mm_castps_si128(floats));
  }
  static void store(float* target, Doubles values) { storeFloats(target, _mm_cvtpd_ps(values)); }
  static Doubles clamp(Doubles k, Doubles low, Doubles high) {
    return _mm_min_pd(_mm_max_pd(k, low), high);
  }
  // A lane not ordered with itself is masked to zero.
  static void storeSilenced(float* target, Doubles values) {
    const __m128 stored = _mm_cvtpd_ps(values);
    storeFloats(target, _mm_and_ps(stored, _mm_cmpord_ps(stored, stored)));
  }
};

// Four samples per 256-bit AVX instruction. AVX alone: no fused multiply-add can appear.
struct Lanes4 {
  using Doubles = Doubles4;
  static constexpr int32_t kWidth = 4;
  __attribute__((target("avx"))) static Doubles splat(double value) {
    return _mm256_set1_pd(value);
  }
  __attribute__((target("avx"))) static Doubles load(const float* source) {
    return _mm256_cvtps_pd(_mm_loadu_ps(source));
  }
  __attribute__((target("avx"))) static void store(float* target, Doubles values) {
    _mm_storeu_ps(target, _mm256_cvtpd_ps(values));
  }
  __attribute__((target("avx"))) static Doubles clamp(Doubles k, Doubles low, Doubles high) {
    return _mm256_min_pd(_mm256_max_pd(k, low), high);
  }
  __attribute__((target("avx"))) static void storeSilenced(float* target, Doubles values) {
    const __m128 stored = _mm256_cvtpd_ps(values);
    _mm_storeu_ps(target, _mm_and_ps(stored, _mm_cmpord_ps(stored, stored)));
  }
};

// GCC 12's own AVX-512 conversion intrinsics start from an "undefined" register that its
// -Wmaybe-uninitialized then reports; the warning is about the header, not this code (and clang,
// which builds the fuzzers, has no such warning).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight samples per 512-bit AVX-512F instruction. The fused multiply-add that AVX-512F brings
// stays out: the project compiles with -ffp-contract=off. A 32-bit process has zmm0-7 only,
// which the loops fit.
struct Lanes8 {
  using Doubles = Doubles8;
  static constexpr int32_t kWidth = 8;
  __attribute__((target("avx512f"))) static Doubles splat(double value) {
    return _mm512_set1_pd(value);
  }
  __attribute__((target("avx512f"))) static Doubles load(const float* source) {
    return _mm512_cvtps_pd(_mm256_loadu_ps(source));
  }
  __attribute__((target("avx512f"))) static void store(float* target, Doubles values) {
    _mm256_storeu_ps(target, _mm512_cvtpd_ps(values));
  }
  __attribute__((target("avx512f"))) static Doubles clamp(Doubles k, Doubles low, Doubles high) {
    return _mm512_min_pd(_mm512_max_pd(k, low), high);
  }
  // One fix-up of the special values in place of a compare into a mask register and a
  // conversion masked by it (two instructions, measured no faster): a NaN lane (quiet or
  // signalling) becomes +0, every other lane is passed on as it is. One response a class of
  // input, four bits each from class 0: quiet NaN, signalling NaN, 0, 1, -inf, +inf, negative,
  // positive; response 8 is +0 and 1 the value itself.
  __attribute__((target("avx512f"))) static void storeSilenced(float* target, Doubles values) {
    const __m512i nanToZero = _mm512_set1_epi64(0x11111188);
    _mm256_storeu_ps(target, _mm512_cvtpd_ps(_mm512_fixupimm_pd(values, values, nanToZero, 0)));
  }
};

#pragma GCC diagnostic pop

// The next narrower lane type, for the samples that a wider loop leaves at the end of a block.
template <class Lanes>
struct NarrowerLanes;
template <>
struct NarrowerLanes<Lanes8> {
  using Type = Lanes4;
};
template <>
struct NarrowerLanes<Lanes4> {
  using Type = Lanes2;
};
template <>
struct NarrowerLanes<Lanes2> {
  using Type = Lanes1;
};

}  // namespace

}  // namespace clipper

#pragma GCC diagnostic pop
