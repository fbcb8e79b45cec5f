#include "tools/qvhost/output_meter.h"

#include <cmath>

#include "tools/hostlib/audio_file.h"

namespace qvhost {

OutputMeter::OutputMeter(int32_t pcmBits, bool dither)
    : bits_(pcmBits), dither_(dither && pcmBits > 0),
      lsb_(pcmBits > 0 ? std::ldexp(1.0, 1 - pcmBits) : 0.0) {}

void OutputMeter::process(float* samples, size_t count) {
  levels_.samples += static_cast<int64_t>(count);
  for (size_t i = 0; i < count; ++i) {
    float sample = samples[i];
    if (std::isnan(sample)) {
      ++levels_.nan;
      continue;
    }
    if (std::isinf(sample)) {
      ++levels_.infinite;
      if (bits_ > 0) ++levels_.clipped;
      continue;
    }
    if (dither_) {
      // Triangular noise of one step either side: the difference of two uniform values, from
      // a xorshift generator (fast, and the same sequence on both builds).
      auto uniform = [this]() {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return static_cast<double>(random_) / 4294967296.0;
      };
      const double noise = (uniform() - uniform()) * lsb_;
      sample = static_cast<float>(static_cast<double>(sample) + noise);
      samples[i] = sample;
    }
    const double magnitude = std::fabs(static_cast<double>(sample));
    if (magnitude > levels_.peak) levels_.peak = magnitude;
    if (bits_ > 0 && pcmClips(sample, bits_)) ++levels_.clipped;
  }
}

}  // namespace qvhost
