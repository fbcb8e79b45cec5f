#include "lv2/halfband_filter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace quorvantine_lv2 {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind and order 0, the Kaiser window's shape, by its
// power series. Written here rather than std::cyl_bessel_i, whose libstdc++ template would be
// instantiated with default visibility and exported from the plug-in beside lv2_descriptor.
double besselI0(double x) noexcept {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// out[i] = start[i] + Σ weights[k]·x[i - k] over k = 0 .. taps - 1, in that order for every
// output (start null: from 0). Sixteen outputs at a time in four SSE2 accumulators, whose
// additions do not wait on each other; the rest one at a time, rounded alike, so that a sample's
// value does not depend on where a block or chunk boundary falls. (SSE2 is the x86-64 baseline.)
void convolve(const float* x, const float* weights, int32_t taps, const float* start,
              int32_t count, float* out) noexcept {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128 sum[4];
    for (int v = 0; v < 4; ++v) sum[v] = start != nullptr ? _mm_loadu_ps(start + i + 4 * v) : _mm_setzero_ps();
    for (int32_t k = 0; k < taps; ++k) {
      const __m128 weight = _mm_set1_ps(weights[k]);
      const float* from = x + i - k;
      for (int v = 0; v < 4; ++v) {
        sum[v] = _mm_add_ps(sum[v], _mm_mul_ps(weight, _mm_loadu_ps(from + 4 * v)));
      }
    }
    for (int v = 0; v < 4; ++v) _mm_storeu_ps(out + i + 4 * v, sum[v]);
  }
  for (; i < count; ++i) {
    float sum = start != nullptr ? start[i] : 0.0f;
    for (int32_t k = 0; k < taps; ++k) sum += weights[k] * x[i - k];
    out[i] = sum;
  }
}

// Slides a line's last `keep` samples to its front, for the next call.
void keepTail(float* line, int32_t keep, int32_t count) noexcept {
  std::memmove(line, line + count, static_cast<size_t>(keep) * sizeof(float));
}

}  // namespace

void HalfBandFilter::design(double lowRate, double passband, double attenuationDb) noexcept {
  // Kaiser's estimates: the window's shape for the attenuation, and the length for a transition
  // from the passband to lowRate - passband, in radians a sample at the high rate.
  const double beta = 0.1102 * (attenuationDb - 8.7);
  const double transition = kPi * (lowRate - 2.0 * passband) / lowRate;
  const double length = (attenuationDb - 7.95) / (2.285 * transition);
  const double wanted = std::ceil((length + 2.0) / 4.0);
  const int32_t pairs =
      wanted >= 1.0 ? (wanted <= kMaxPairs ? static_cast<int32_t>(wanted) : kMaxPairs) : 1;
  pairs_ = pairs;
  const int32_t centre = 2 * pairs - 1;
  double sum = 0.0;
  double branch[2 * kMaxPairs];
  for (int32_t k = 0; k < 2 * pairs; ++k) {
    const double t = 2.0 * k - centre;  // an odd distance from the centre
    const double ratio = t / centre;
    const double window = besselI0(beta * std::sqrt(1.0 - ratio * ratio)) / besselI0(beta);
    branch[k] = std::sin(kPi * t / 2.0) / (kPi * t) * window;
    sum += branch[k];
  }
  // The branch's DC gain 0.5, as the centre's: both phases of the interpolator pass DC at 1.
  for (int32_t k = 0; k < 2 * pairs; ++k) {
    branch_[k] = static_cast<float>(branch[k] * 0.5 / sum);
    upBranch_[k] = 2.0f * branch_[k];  // the interpolator's gain of 2 for the zeros between
  }
  reset();
}

void HalfBandFilter::reset() noexcept {
  std::memset(upLine_, 0, sizeof upLine_);
  std::memset(evenLine_, 0, sizeof evenLine_);
  std::memset(oddLine_, 0, sizeof oddLine_);
}

double HalfBandFilter::tap(int32_t n) const noexcept {
  if (n == centre()) return 0.5;
  return n % 2 == 0 ? static_cast<double>(branch_[n / 2]) : 0.0;
}

// out[2i] = Σ 2·branch[k]·x[i - k] and out[2i + 1] = x[i - (pairs - 1)], the centre's delay.
void HalfBandFilter::interpolate(const float* in, int32_t count, float* out) noexcept {
  const int32_t reach = 2 * pairs_ - 1;
  float* x = upLine_ + reach;  // x[-reach .. -1] are the previous call's last inputs
  std::memcpy(x, in, static_cast<size_t>(count) * sizeof(float));
  convolve(x, upBranch_, 2 * pairs_, nullptr, count, sums_);
  const float* delayed = x - (pairs_ - 1);
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = sums_[i];
    out[2 * i + 1] = delayed[i];
  }
  keepTail(upLine_, reach, count);
}

// out[i] = Σ branch[k]·even[i - k] + 0.5·odd[i - pairs], with even[i] = in[2i] and
// odd[i] = in[2i + 1].
void HalfBandFilter::decimate(const float* in, int32_t count, float* out) noexcept {
  const int32_t reach = 2 * pairs_ - 1;
  float* even = evenLine_ + reach;
  float* odd = oddLine_ + pairs_;
  for (int32_t i = 0; i < count; ++i) {
    even[i] = in[2 * i];
    odd[i] = in[2 * i + 1];
  }
  const float* delayed = odd - pairs_;
  for (int32_t i = 0; i < count; ++i) sums_[i] = 0.5f * delayed[i];
  convolve(even, branch_, 2 * pairs_, sums_, count, out);
  keepTail(evenLine_, reach, count);
  keepTail(oddLine_, pairs_, count);
}

}  // namespace quorvantine_lv2
