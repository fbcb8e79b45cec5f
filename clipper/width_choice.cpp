#include "clipper/width_choice.h"

#include <cmath>

#include "clipper/tick_clock.h"

namespace clipper {

namespace {

constexpr int32_t kFirstTimed = static_cast<int32_t>(ClipIsa::kSse2);

// Whether `wider` took less time than `narrower`, and at most (100 - percent) % of it.
bool fasterBy(int64_t wider, int64_t narrower, int32_t percent) {
  return wider < narrower && wider * 100 <= narrower * (100 - percent);
}

}  // namespace

ClipIsa chooseWidthByTiming(ClipIsa widest, WidthProbe probe, const ProbeMaterial& material,
                            TickClock clock, int32_t fasterByPercent) noexcept {
  const int32_t last = static_cast<int32_t>(widest);
  if (last <= kFirstTimed) return widest;
  for (int32_t w = kFirstTimed; w <= last; ++w) probe(static_cast<ClipIsa>(w), material);
  int64_t fastest[kClipIsaCount] = {};
  for (int32_t round = 0; round < kProbeRounds; ++round) {
    for (int32_t w = kFirstTimed; w <= last; ++w) {
      const int64_t start = clock();
      for (int32_t pass = 0; pass < kProbePasses; ++pass) probe(static_cast<ClipIsa>(w), material);
      const int64_t took = clock() - start;
      if (round == 0 || took < fastest[w]) fastest[w] = took;
    }
  }
  int32_t kept = kFirstTimed;
  for (int32_t w = kFirstTimed + 1; w <= last; ++w) {
    if (fasterBy(fastest[w], fastest[kept], fasterByPercent)) kept = w;
  }
  return static_cast<ClipIsa>(kept);
}

ClipIsa measureFastestWidth(ClipIsa widest, WidthProbe probe, int32_t fasterByPercent) noexcept {
  if (static_cast<int32_t>(widest) <= kFirstTimed) return widest;
  // The material is made and timed in the caller's floating-point environment, as a block is
  // processed: arithmetic only, which may raise the inexact flag as every block does; no mode is
  // read or written, and the material raises no other exception, so none can trap.
  // Two partials under a slowly moving clip factor within the range a user sets: the divider
  // meets the operands it meets in use.
  float in[kProbeBlock];
  float clip[kProbeBlock];
  float out[kProbeBlock];
  for (int32_t i = 0; i < kProbeBlock; ++i) {
    const double t = i;
    in[i] = static_cast<float>(0.7 * std::sin(0.031 * t) + 0.25 * std::sin(0.173 * t));
    clip[i] = static_cast<float>(2.5 + 2.0 * std::sin(0.011 * t));
  }
  return chooseWidthByTiming(widest, probe, {in, clip, out, kProbeBlock}, &monotonicTicks,
                             fasterByPercent);
}

}  // namespace clipper
