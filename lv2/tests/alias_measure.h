// Aliasing of a sine through a memoryless curve, measured exactly: the sine makes a whole, odd
// number of cycles in kAliasFrames samples, so every harmonic, and every harmonic folded back at
// any rate, lands on a bin of its own, with no window and no leakage. The aliasing is the power
// of every bin within the audio band that is not the DC or a harmonic (a multiple of the sine's
// bin): the harmonics folded back into the band, and what rounding adds.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvantine_lv2 {

constexpr int32_t kAliasFrames = 16384;
// Samples before the measured ones, for the filters' transients to pass.
constexpr int32_t kAliasWarmUp = 8192;

// The host tests' sine, about 7 kHz at 48 kHz: from its 5th harmonic on (the curve is odd and
// makes no even ones) the harmonics lie above the Nyquist frequency and fold back.
constexpr int32_t kAliasTestBin = 2389;

// The odd bin nearest to `hz` at `rate`.
int32_t coherentBin(double hz, double rate);
// kAliasWarmUp + kAliasFrames samples of a sine of `amplitude` at `bin`.
std::vector<float> coherentSine(int32_t bin, double amplitude);

struct Aliasing {
  double fundamental = 0.0;  // mean-square power of the fundamental
  double aliases = 0.0;      // of the other components within the band, harmonics aside
  // The aliases against the fundamental, in dB.
  double relativeDb() const;
};

// Measures kAliasFrames samples of `output` (after the warm-up); the sine was at `bin`. The band
// reaches to `bandFraction` of the sample rate: 20 kHz at 48 kHz by default, since the
// oversampler's half-bands leave folded components between 20 kHz and Nyquist, as they may.
constexpr double kAudioBandAt48k = 20000.0 / 48000.0;
Aliasing measureAliasing(const float* output, int32_t bin, double bandFraction = kAudioBandAt48k);

}  // namespace quorvantine_lv2
