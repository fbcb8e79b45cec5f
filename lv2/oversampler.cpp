#include "lv2/oversampler.h"

#include <cstring>

namespace quorvantine_lv2 {

void Oversampler::design(double hostRate) noexcept {
  // A rate that no host gives (zero, negative, not a number) still designs working filters.
  const double sampleRate = hostRate > 0.0 && hostRate < 1e7 ? hostRate : 48000.0;
  // Below 44.1 kHz the passband keeps the fraction of the Nyquist frequency that 20 kHz is at
  // 44.1 kHz, so that the first stage's filter is never longer than there.
  const double passband =
      sampleRate >= 44100.0 ? kPassbandHz : sampleRate * (kPassbandHz / 44100.0);
  for (int32_t s = 0; s < kMaxStages; ++s) {
    const double lowRate = sampleRate * static_cast<double>(1 << s);
    for (int32_t c = 0; c < kMaxChannels; ++c) {
      up_[c][s].design(lowRate, passband, kAttenuationDb);
      down_[c][s].design(lowRate, passband, kAttenuationDb);
    }
  }
  // Up and down, stage s delays by twice its centre at its high rate, 2^(stages - 1 - s) top
  // rate samples each.
  for (int32_t stages = 1; stages <= kMaxStages; ++stages) {
    int32_t topDelay = 0;
    for (int32_t s = 0; s < stages; ++s) {
      topDelay += 2 * up_[0][s].centre() * (1 << (stages - 1 - s));
    }
    const int32_t factor = 1 << stages;
    pad_[stages] = (factor - topDelay % factor) % factor;
    latency_[stages] = (topDelay + pad_[stages]) / factor;
  }
  stages_ = 0;
  reset();
}

void Oversampler::setFactor(int32_t factor) noexcept {
  int32_t stages = 0;
  while (stages < kMaxStages && (1 << stages) < factor) ++stages;
  if (stages == stages_) return;
  stages_ = stages;
  reset();
}

void Oversampler::reset() noexcept {
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    for (int32_t s = 0; s < kMaxStages; ++s) {
      up_[c][s].reset();
      down_[c][s].reset();
    }
  }
  std::memset(padTail_, 0, sizeof padTail_);
}

float* Oversampler::up(int32_t channel, const float* in, int32_t count) noexcept {
  const float* from = in;
  int32_t length = count;
  for (int32_t s = 0; s < stages_; ++s) {
    float* to = work_[s % 2];
    up_[channel][s].interpolate(from, length, to);
    from = to;
    length *= 2;
  }
  // The pad's delay: the last samples of the previous call first.
  const int32_t pad = pad_[stages_];
  float* tail = padTail_[channel];
  std::memcpy(top_, tail, static_cast<size_t>(pad) * sizeof(float));
  std::memcpy(top_ + pad, from, static_cast<size_t>(length - pad) * sizeof(float));
  std::memcpy(tail, from + length - pad, static_cast<size_t>(pad) * sizeof(float));
  return top_;
}

void Oversampler::down(int32_t channel, int32_t count, float* out) noexcept {
  if (stages_ == 0) {
    std::memcpy(out, top_, static_cast<size_t>(count) * sizeof(float));
    return;
  }
  const float* from = top_;
  int32_t length = count * factor();
  for (int32_t s = stages_ - 1; s >= 0; --s) {
    length /= 2;
    float* to = s == 0 ? out : work_[s % 2];
    down_[channel][s].decimate(from, length, to);
    from = to;
  }
}

}  // namespace quorvantine_lv2
