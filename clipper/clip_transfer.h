// The soft-clip transfer of one sample pair, at double precision. Every step is one IEEE
// operation rounded by itself, in a fixed tree; the caller's store to float is the only rounding
// to 32 bits. Built with -ffp-contract=off so that no step is fused with another.
#pragma once

namespace clipper {

// The shape constant is the single-precision 0.28, widened exactly: 9395241 * 2^-25.
constexpr double kShape = static_cast<double>(0.28f);
constexpr double kGainSlope = 0.25;

// y = (k*0.25 + 1) * ((a / (a*a*w + 1)) * (1/k)), with a = x*k. Not simplified: k = 0 must
// give NaN, not x.
inline double clipTransfer(float x, float k) {
  const double xd = x;
  const double kd = k;
  const double a = xd * kd;
  const double r = 1.0 / kd;
  const double s = a * a;
  const double t = s * kShape;
  const double q = t + 1.0;
  const double d = a / q;
  const double e = d * r;
  const double g = kd * kGainSlope + 1.0;
  return g * e;
}

// The steps of clipTransfer that depend on k alone, for a caller that holds k over a block.
struct HeldClipFactor {
  double k;
  double reciprocal;  // r = 1/k
  double gain;        // g = k*0.25 + 1
};

inline HeldClipFactor holdClipFactor(float k) {
  const double kd = k;
  return {kd, 1.0 / kd, kd * kGainSlope + 1.0};
}

// clipTransfer(x, k) with r and g taken from holdClipFactor(k): the same operations on the same
// operands, so the same bits.
inline double heldClipTransfer(float x, const HeldClipFactor& held) {
  const double xd = x;
  const double a = xd * held.k;
  const double s = a * a;
  const double t = s * kShape;
  const double q = t + 1.0;
  const double d = a / q;
  const double e = d * held.reciprocal;
  return held.gain * e;
}

}  // namespace clipper
