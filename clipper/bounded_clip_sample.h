// One sample of the bounded kernels (bounded_clip_kernels.h), for the scalar path and for the
// samples that the packed paths leave at the end of a block.
#pragma once

#include <cfloat>
#include <cmath>

#include "clipper/clip_factor_range.h"
#include "clipper/clip_transfer.h"

namespace clipper {

// Within the range a non-finite output comes only from a non-finite input, and an input of 0
// gives +0: replacing such an input by 0 silences its output before the division, where it
// costs nothing on the path that the division's result takes to the store.
inline float finiteOrZero(float x) { return std::fabs(x) <= FLT_MAX ? x : 0.0f; }

// The held clip factor with the output level folded into the gain: g*level once a call, then
// the transfer's own last product. A level of 1 leaves g, so the module's bits.
inline HeldClipFactor holdScaledClipFactor(float clip, double level) {
  HeldClipFactor held = holdClipFactor(clip);
  held.gain = held.gain * level;
  return held;
}

inline float boundedHeldClipSample(float x, const HeldClipFactor& scaled) {
  return static_cast<float>(heldClipTransfer(finiteOrZero(x), scaled));
}

inline float boundedClipSample(float x, float k, double level) {
  return boundedHeldClipSample(x, holdScaledClipFactor(clampToClipFactorRange(k), level));
}

}  // namespace clipper
