// Aliasing of a sine through a memoryless curve, measured exactly: the sine makes a whole, odd
// number of cycles in kAliasFrames samples, so every harmonic, and every harmonic folded back at
// any rate, lands on a bin of its own, with no window and no leakage. The aliasing is what
// remains of the output's power after the DC and the harmonics below the Nyquist frequency.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvantine_lv2 {

constexpr int32_t kAliasFrames = 16384;
// Samples before the measured ones, for the filters' transients to pass.
constexpr int32_t kAliasWarmUp = 8192;

// The host tests' sine, about 7 kHz at 48 kHz: its 4th harmonic and above fold back.
constexpr int32_t kAliasTestBin = 2389;

// The odd bin nearest to `hz` at `rate`.
int32_t coherentBin(double hz, double rate);
// kAliasWarmUp + kAliasFrames samples of a sine of `amplitude` at `bin`.
std::vector<float> coherentSine(int32_t bin, double amplitude);

struct Aliasing {
  double fundamental = 0.0;  // mean-square power of the fundamental
  double aliases = 0.0;      // of everything else but the DC and the harmonics below Nyquist
  // The aliases against the fundamental, in dB.
  double relativeDb() const;
};

// Measures kAliasFrames samples of `output` (after the warm-up); the sine was at `bin`.
Aliasing measureAliasing(const float* output, int32_t bin);

}  // namespace quorvantine_lv2
