#include "bench/bench_signals.h"

#include <cmath>
#include <random>

namespace qvbench {

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> music() {
  std::mt19937 rng(48000);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<float> samples(kLongestBlock);
  for (int32_t i = 0; i < kLongestBlock; ++i) {
    const double t = i / kSampleRate;
    const double envelope = 0.75 + 0.25 * std::sin(kTwoPi * 11.7 * t);
    const double tones = 0.6 * std::sin(kTwoPi * 220.0 * t) + 0.3 * std::sin(kTwoPi * 1375.7 * t + 1.0);
    samples[i] = static_cast<float>(1.5 * envelope * (tones + 0.1 * noise(rng)));
  }
  return samples;
}

// 10^(a + b sin(...)): a log-uniform-like sweep between 10^(a-b) and 10^(a+b).
std::vector<float> clipSweep(double centreDecade, double spanDecades) {
  std::vector<float> samples(kLongestBlock);
  for (int32_t i = 0; i < kLongestBlock; ++i) {
    const double t = i / kSampleRate;
    samples[i] = static_cast<float>(std::pow(10.0, centreDecade + spanDecades * std::sin(kTwoPi * 47.0 * t)));
  }
  return samples;
}

}  // namespace

Signal realisticAudio() { return {music(), clipSweep(0.0, 2.0)}; }

Signal heldClipFactor() { return {music(), std::vector<float>(kLongestBlock, 2.5f)}; }

Signal steppedClipFactor() {
  Signal signal = realisticAudio();
  constexpr int32_t kStep = 64;
  for (int32_t i = 0; i < kLongestBlock; ++i) signal.clip[i] = signal.clip[i - i % kStep];
  return signal;
}

Signal subnormalAudio() {
  Signal signal{music(), clipSweep(0.0, 2.0)};
  // |x| <= 1.5 * 2^-134 and the gain near zero is at most 26: every |y| stays below 2^-126.
  for (float& sample : signal.input) sample = std::ldexp(sample, -134);
  return signal;
}

Signal hugeInputsTinyResults() {
  Signal signal{music(), clipSweep(1.5, 0.5)};
  // |x| from 1.5e38 to 3e38 and k from 10 to 100: |y| is about 0.9 / (k |x|) < 2^-126.
  for (float& sample : signal.input) {
    sample = std::copysign(1.5e38f + 1.0e38f * std::fabs(sample), sample);
  }
  return signal;
}

}  // namespace qvbench
