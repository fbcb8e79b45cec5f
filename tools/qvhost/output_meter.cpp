#include "tools/qvhost/output_meter.h"

#include <cmath>
#include <cstring>

#include "tools/hostlib/audio_files/audio_file.h"

namespace qvhost {

OutputMeter::OutputMeter(int32_t pcmBits, bool dither)
    : bits_(pcmBits), dither_(dither && pcmBits > 0),
      lsb_(pcmBits > 0 ? std::ldexp(1.0, 1 - pcmBits) : 0.0) {}

void OutputMeter::process(float* samples, size_t count) {
  levels_.samples += static_cast<int64_t>(count);
  // Below this magnitude no sample can round past the integer range; the exact test runs only
  // for the few above it.
  const float nearFull = bits_ > 0 ? static_cast<float>(1.0 - 2.0 * lsb_) : INFINITY;
  float peak = static_cast<float>(levels_.peak);
  if (!dither_) {
    // The common case in one branch-free pass: the largest magnitude as bits, which order like
    // the magnitudes for finite samples and lie above them for NaN and infinity. Only a block
    // that holds either, or a sample near full scale of integer output, takes the exact loop.
    int32_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
      int32_t word;
      std::memcpy(&word, &samples[i], sizeof word);
      word &= 0x7FFFFFFF;
      largest = word > largest ? word : largest;
    }
    float magnitude;
    std::memcpy(&magnitude, &largest, sizeof magnitude);
    if (largest < 0x7F800000 && magnitude < nearFull) {
      levels_.peak = magnitude > peak ? magnitude : peak;
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    float sample = samples[i];
    uint32_t word;
    std::memcpy(&word, &sample, sizeof word);
    if ((word & 0x7F800000u) == 0x7F800000u) {  // the exponent of NaN and infinity
      if ((word & 0x007FFFFFu) != 0) {
        ++levels_.nan;
      } else {
        ++levels_.infinite;
        if (bits_ > 0) ++levels_.clipped;
      }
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
    const float magnitude = std::fabs(sample);
    if (magnitude > peak) peak = magnitude;
    if (magnitude >= nearFull && pcmClips(sample, bits_)) ++levels_.clipped;
  }
  levels_.peak = peak;
}

}  // namespace qvhost
