// The choice of vector width by measurement, where the code runs: the same width is twice as
// fast as the next narrower one on one processor and three times slower on another, so the
// instruction set alone cannot tell. Every width stores the same bits; the choice changes only
// the speed. Made once per process, by the caller (clip_select.cpp, bounded_clip_select.cpp).
#pragma once

#include <cstdint>

#include "clipper/clip_kernels.h"

namespace clipper {

// A short block of realistic material and where to store it.
struct ProbeMaterial {
  const float* in;
  const float* clip;
  float* out;
  int32_t count;
};

// Runs the kernels of one width once over the material.
using WidthProbe = void (*)(ClipIsa isa, const ProbeMaterial& material);
// A monotonic clock in any unit.
using TickClock = int64_t (*)();

// How the widths are timed: the material `kProbePasses` times in a row is one timing; every
// width is timed once a round, the widths taking turns, for `kProbeRounds` rounds after one
// untimed pass each; a width's time is its fastest round. The packed widths from 128 bits up to
// `widest` take part; one lane at a time is never faster than two doing the same operations.
constexpr int32_t kProbeRounds = 5;
constexpr int32_t kProbePasses = 32;

// The width to use: the narrowest, unless a wider one is faster than the narrower width kept so
// far, and by at least `fasterByPercent` % (10 % for the shipped kernels, so that timing noise
// does not move a processor on which two widths run alike to the wider one). Answers `widest` itself,
// untimed, below two packed widths.
constexpr int32_t kClearlyFasterPercent = 10;
ClipIsa chooseWidthByTiming(ClipIsa widest, WidthProbe probe, const ProbeMaterial& material,
                            TickClock clock,
                            int32_t fasterByPercent = kClearlyFasterPercent) noexcept;

// chooseWidthByTiming on kProbeBlock samples of music-like material, with the process's
// monotonic clock. The floating-point environment reads back as the caller left it: the probe's
// inexact results raise a flag that is put back, and every exception stays masked while it runs.
constexpr int32_t kProbeBlock = 256;
ClipIsa measureFastestWidth(ClipIsa widest, WidthProbe probe,
                            int32_t fasterByPercent = kClearlyFasterPercent) noexcept;

}  // namespace clipper
