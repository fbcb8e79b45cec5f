#include "lv2/tests/alias_measure.h"

#include <cmath>

namespace quorvantine_lv2 {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Mean-square power of the component at `bin` (0 < bin < kAliasFrames / 2): one DFT bin, with
// the twiddles taken from a table by exact index so that no rounding accumulates along the sum.
// Computing only the bins of the harmonics needs no FFT.
double binPower(const float* y, int32_t bin, const std::vector<double>& cosines,
                const std::vector<double>& sines) {
  double re = 0.0, im = 0.0;
  int64_t index = 0;
  for (int32_t n = 0; n < kAliasFrames; ++n) {
    re += y[n] * cosines[static_cast<size_t>(index)];
    im -= y[n] * sines[static_cast<size_t>(index)];
    index = (index + bin) % kAliasFrames;
  }
  const double frames = kAliasFrames;
  return 2.0 * (re * re + im * im) / (frames * frames);
}

}  // namespace

int32_t coherentBin(double hz, double rate) {
  const int32_t nearest = static_cast<int32_t>(std::lround(hz / rate * kAliasFrames));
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

double Aliasing::relativeDb() const { return 10.0 * std::log10(aliases / fundamental); }

Aliasing measureAliasing(const float* y, int32_t bin) {
  std::vector<double> cosines(kAliasFrames), sines(kAliasFrames);
  for (int32_t n = 0; n < kAliasFrames; ++n) {
    cosines[static_cast<size_t>(n)] = std::cos(2.0 * kPi * n / kAliasFrames);
    sines[static_cast<size_t>(n)] = std::sin(2.0 * kPi * n / kAliasFrames);
  }
  double total = 0.0, dc = 0.0;
  for (int32_t n = 0; n < kAliasFrames; ++n) {
    total += static_cast<double>(y[n]) * y[n];
    dc += y[n];
  }
  total /= kAliasFrames;
  dc /= kAliasFrames;
  Aliasing result;
  double harmonics = 0.0;
  for (int64_t h = 1; h * bin < kAliasFrames / 2; ++h) {
    const double power = binPower(y, static_cast<int32_t>(h * bin), cosines, sines);
    if (h == 1) result.fundamental = power;
    harmonics += power;
  }
  // A cancellation to zero or below still gives a finite logarithm.
  result.aliases = std::fmax(total - dc * dc - harmonics, 1e-300);
  return result;
}

}  // namespace quorvantine_lv2
