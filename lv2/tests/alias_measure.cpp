/*
 * Makes a test sine that repeats exactly within the measured frames and splits a processed copy's
 * spectrum into fundamental and alias power. The bin from coherentBin must go unchanged to
 * coherentSine and measureAliasing, which expects samples past the warm-up. relativeDb turns both
 * powers into one ratio.
 */
#include "lv2/tests/alias_measure.h"

#include <fftw3.h>

#include <cmath>

namespace quorvantine_lv2 {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

int32_t coherentBin(double hz, double rate) {
  const int32_t nearest = static_cast<int32_t>(std::lround(hz / rate * kAliasFrames));
  // An odd bin shares no factor with 16384, so 440 Hz at 48 kHz, rounding to 150, becomes 151.
  return nearest % 2 == 1 ? nearest : nearest + 1;
}

std::vector<float> coherentSine(int32_t bin, double amplitude) {
  std::vector<float> out(static_cast<size_t>(kAliasWarmUp + kAliasFrames));
  for (size_t i = 0; i < out.size(); ++i) {
    const int64_t index = (static_cast<int64_t>(i) * bin) % kAliasFrames;
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * index / kAliasFrames));
  }
  return out;
}

double Aliasing::relativeDb() const {
  // No alias at all still gives a finite figure, far below any measured.
  return 10.0 * std::log10(std::fmax(aliases, 1e-30) / fundamental);
}

Aliasing measureAliasing(const float* y, int32_t bin, double bandFraction) {
  std::vector<double> samples(y, y + kAliasFrames);
  const int32_t bins = kAliasFrames / 2 + 1;
  fftw_complex* spectrum = fftw_alloc_complex(static_cast<size_t>(bins));
  // FFTW_ESTIMATE plans without overwriting the samples already filled in.
  fftw_plan plan = fftw_plan_dft_r2c_1d(kAliasFrames, samples.data(), spectrum, FFTW_ESTIMATE);
  fftw_execute(plan);
  Aliasing result;
  const double frames = kAliasFrames;
  const int32_t last = static_cast<int32_t>(bandFraction * kAliasFrames);
  // DC and Nyquist stay out, having no mirrored bin for the factor 2 to count.
  for (int32_t b = 1; b <= last && b < kAliasFrames / 2; ++b) {
    const double re = spectrum[b][0], im = spectrum[b][1];
    // Mean-square power of the component at bin b.
    const double power = 2.0 * (re * re + im * im) / (frames * frames);
    // With bin 2389, 4778 is skipped as a harmonic, but the 5th, folded to 4439, counts.
    if (b == bin) {
      result.fundamental = power;
    } else if (b % bin != 0) {
      result.aliases += power;
    }
  }
  fftw_destroy_plan(plan);
  fftw_free(spectrum);
  return result;
}

}  // namespace quorvantine_lv2
