// One stage of the oversampler: a linear-phase half-band FIR (a Kaiser-windowed sinc, whose taps
// at even distances from the centre are exactly zero) as a polyphase interpolator by two and a
// polyphase decimator by two. Only the branch of non-zero taps is computed; the other branch is
// the centre tap, 0.5, a plain delay. Taps and state live in fixed arrays inside the object, so
// nothing is allocated after design(), and each call handles at most kMaxInput input samples.
#pragma once

#include <cstdint>

namespace quorvantine_lv2 {

class HalfBandFilter {
 public:
  // Longest filter: 4·kMaxPairs - 1 taps; the designs stay below it at any sample rate.
  static constexpr int32_t kMaxPairs = 48;
  // Most samples at the low rate in one call, either way.
  static constexpr int32_t kMaxCount = 1024;

  // Designs the filter for a stage whose low rate is `lowRate`: flat to `passband` Hz, and at
  // least `attenuationDb` down from lowRate - passband to lowRate + passband (the band that
  // folds onto the passband at the low rate). Clears the state.
  void design(double lowRate, double passband, double attenuationDb) noexcept;
  void reset() noexcept;

  // Delay of one pass through the filter, in samples at the stage's high rate: the taps' centre.
  int32_t centre() const noexcept { return 2 * pairs_ - 1; }
  int32_t taps() const noexcept { return 4 * pairs_ - 1; }
  // Tap n of the full filter (0 <= n < taps()), at a DC gain of 1.
  double tap(int32_t n) const noexcept;

  // count samples at the low rate in, 2·count at the high rate out (count <= kMaxCount).
  void interpolate(const float* in, int32_t count, float* out) noexcept;
  // 2·count samples at the high rate in, count at the low rate out (count <= kMaxCount).
  void decimate(const float* in, int32_t count, float* out) noexcept;

 private:
  // The branch of non-zero taps (the even-indexed ones) holds 2·pairs_ taps, symmetric.
  int32_t pairs_ = 1;
  float branch_[2 * kMaxPairs] = {};
  float upBranch_[2 * kMaxPairs] = {};  // twice branch_
  // Each line: the last inputs of the previous call (as many as the taps reach back), then this
  // call's. The interpolator's line is its input; the decimator's are its input's even and odd
  // phases, the first through the branch, the second through the centre tap's delay.
  float upLine_[2 * kMaxPairs - 1 + kMaxCount] = {};
  float evenLine_[2 * kMaxPairs - 1 + kMaxCount] = {};
  float oddLine_[kMaxPairs + kMaxCount] = {};
  float sums_[kMaxCount] = {};
};

}  // namespace quorvantine_lv2
