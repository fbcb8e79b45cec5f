// The soft-clip transfer, written once over a lane type (clip_lanes.h): one double, or a vector
// of doubles each lane of which is one sample. Every step is one IEEE operation rounded by
// itself, in a fixed tree; the caller's store to float is the only rounding to 32 bits. Built
// with -ffp-contract=off so that no step is fused with another.
//
//   y = (k*0.25 + 1) * ((a / (a*a*w + 1)) * (1/k)),  a = x*k
//
// Not simplified: k = 0 must give NaN, not x.
#pragma once

namespace clipper {

// Internal to each file that includes this: see clip_lanes.h.
namespace {

// The shape constant is the single-precision 0.28, widened exactly: 9395241 * 2^-25.
constexpr double kShape = static_cast<double>(0.28f);
constexpr double kGainSlope = 0.25;

// The constants of the transfer in every lane, set up once a block.
template <class Doubles>
struct TransferConstants {
  Doubles shape;
  Doubles slope;
  Doubles one;
};

template <class Lanes>
inline TransferConstants<typename Lanes::Doubles> transferConstants() {
  return {Lanes::splat(kShape), Lanes::splat(kGainSlope), Lanes::splat(1.0)};
}

// The steps that depend on k alone: r = 1/k and g = k*0.25 + 1 (the product first). A caller
// that holds k over a block computes them once; a caller may scale g, as the LV2 plug-ins' level
// does.
template <class Doubles>
struct ClipFactorSteps {
  Doubles k;
  Doubles reciprocal;
  Doubles gain;
};

template <class Doubles>
inline ClipFactorSteps<Doubles> clipFactorSteps(Doubles k, const TransferConstants<Doubles>& c) {
  return {k, c.one / k, k * c.slope + c.one};
}

// The steps up to the division: d = a / ((a*a)*w + 1), a = x*k.
template <class Doubles>
inline Doubles transferQuotient(Doubles x, Doubles k, const TransferConstants<Doubles>& c) {
  const Doubles a = x * k;
  const Doubles s = a * a;
  const Doubles t = s * c.shape;
  const Doubles q = t + c.one;
  return a / q;
}

// The last two products: y = g * (d * r).
template <class Doubles>
inline Doubles transferFinish(Doubles quotient, const ClipFactorSteps<Doubles>& factor) {
  const Doubles e = quotient * factor.reciprocal;
  return factor.gain * e;
}

template <class Doubles>
inline Doubles transferWith(Doubles x, const ClipFactorSteps<Doubles>& factor,
                            const TransferConstants<Doubles>& c) {
  return transferFinish(transferQuotient(x, factor.k, c), factor);
}

constexpr TransferConstants<double> kScalarConstants = {kShape, kGainSlope, 1.0};

// One sample pair, at double precision.
inline double clipTransfer(float x, float k) {
  return transferWith<double>(x, clipFactorSteps<double>(k, kScalarConstants), kScalarConstants);
}

}  // namespace

}  // namespace clipper
