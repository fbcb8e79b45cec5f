// The clip factor's range, the one that the module's "Clipfactor" pin declares, and what the
// plug-in makes of a value outside it. A DAW may send anything to a control or CV port; inside
// the range the value is used as it stands, so the sound is the module's.
#pragma once

namespace quorvantine_lv2 {

constexpr float kClipFactorMin = 0.01f;
constexpr float kClipFactorMax = 100.0f;
constexpr float kClipFactorDefault = 0.01f;

// Values below the range (zero and negative ones included) and NaN give the minimum, values
// above it (+infinity included) the maximum. Written with the comparisons in this order so that
// NaN, for which both are false, lands on the minimum.
inline float clampClipFactor(float k) noexcept {
  if (!(k > kClipFactorMin)) return kClipFactorMin;
  return k < kClipFactorMax ? k : kClipFactorMax;
}

}  // namespace quorvantine_lv2
