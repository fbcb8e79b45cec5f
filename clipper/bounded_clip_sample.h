// One sample of the bounded kernels (bounded_clip_kernels.h), for the scalar path and for the
// samples that the packed paths leave at the end of a block.
#pragma once

#include "clipper/clip_factor_range.h"
#include "clipper/clip_transfer.h"

namespace clipper {

// NaN, the one value not equal to itself, becomes +0; every other value keeps its bits.
inline float silenced(double y) {
  const float stored = static_cast<float>(y);
  return stored == stored ? stored : 0.0f;
}

inline float boundedHeldClipSample(float x, const HeldClipFactor& held, double level) {
  return silenced(heldClipTransfer(x, held) * level);
}

inline float boundedClipSample(float x, float k, double level) {
  return silenced(clipTransfer(x, clampToClipFactorRange(k)) * level);
}

}  // namespace clipper
