// The oversampled path of the plug-ins: the host's samples raised to 2, 4 or 8 times its rate
// through a cascade of half-band interpolators, clipped there by the caller, and brought back
// through the same half-bands as decimators, so that the curve's harmonics above the host's
// Nyquist frequency are filtered out instead of folding back into the audio band. Every stage is
// linear-phase; the cascade's delay is padded to a whole number of host samples, the latency
// that the plug-in reports. The filters are designed for the host's rate at instantiation; all
// state and buffers are fixed arrays inside the object.
#pragma once

#include <cstdint>

#include "lv2/halfband_filter.h"

namespace quorvantine_lv2 {

class Oversampler {
 public:
  static constexpr int32_t kMaxStages = 3;
  static constexpr int32_t kMaxFactor = 1 << kMaxStages;
  static constexpr int32_t kMaxChannels = 2;
  // Most host samples a call of up() or down() takes.
  static constexpr int32_t kMaxChunk = 2 * HalfBandFilter::kMaxCount / kMaxFactor;
  // Every stage is flat to this frequency (or to the same fraction of a lower host rate's
  // Nyquist frequency as at 44.1 kHz) and this far down wherever its images and aliases fall.
  static constexpr double kPassbandHz = 20000.0;
  static constexpr double kAttenuationDb = 110.0;
  // The longest latency at any rate and factor: every stage at its longest, and the pad.
  static constexpr int32_t kMaxLatency =
      (2 * (2 * HalfBandFilter::kMaxPairs - 1) * (kMaxFactor - 1) + kMaxFactor - 1) / kMaxFactor;

  // Designs the stages for the host's sample rate and sets the factor to 1 (off).
  void design(double sampleRate) noexcept;
  // 1 (off), 2, 4 or 8. A change of factor clears every filter's state: the new path starts
  // from silence (the plug-in fades its level out before and in after).
  void setFactor(int32_t factor) noexcept;
  int32_t factor() const noexcept { return 1 << stages_; }
  // The delay from input to output of the current factor, in host samples (0 when off).
  int32_t latency() const noexcept { return latency_[stages_]; }
  void reset() noexcept;

  // Raises `count` host samples (at most kMaxChunk) of `channel` to factor() times the rate
  // (a copy at factor 1). Returns the count·factor() samples, which the caller processes in
  // place before down().
  float* up(int32_t channel, const float* in, int32_t count) noexcept;
  // Brings the samples that up() returned back to the host's rate, into `out`.
  void down(int32_t channel, int32_t count, float* out) noexcept;

  // A stage's filter (0: the one next to the host's rate), for measuring its response.
  const HalfBandFilter& stage(int32_t index) const noexcept { return up_[0][index]; }

 private:
  int32_t stages_ = 0;
  int32_t latency_[kMaxStages + 1] = {};
  // Samples of delay at the top rate that make the cascade's delay a whole number of host
  // samples, for each number of stages.
  int32_t pad_[kMaxStages + 1] = {};
  HalfBandFilter up_[kMaxChannels][kMaxStages];
  HalfBandFilter down_[kMaxChannels][kMaxStages];
  float padTail_[kMaxChannels][kMaxFactor] = {};
  float top_[kMaxChunk * kMaxFactor] = {};
  float work_[2][kMaxChunk * kMaxFactor] = {};
};

}  // namespace quorvantine_lv2
