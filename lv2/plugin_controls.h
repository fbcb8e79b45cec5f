// The plug-ins' controls: the clip factor within the module's range (clipper/clip_factor_range.h)
// with a default of the plug-in's own, the output level in dB and the oversampling factors.
// Written once, for the code below and for the plug-ins' port table (lv2/plugin_description.h),
// from which the build writes the Turtle.
//
// The module declares 0.01, its range's low end, as its default: at that value the curve is a
// gain of 1.0025 with its bend above +45 dBFS, inaudible. A DAW user who inserts the plug-in
// expects to hear it, and must not be pushed past full scale: at 1 a full-scale sample comes out
// at 0.9765625 (-0.21 dBFS), the slope at zero is 1.25 (+1.9 dB) and the curve bends audibly in
// between. Any clip factor from 0.25/0.28 = 0.893 on keeps the whole of ±1 within ±1.
#pragma once

#include <cmath>

#include "clipper/clip_factor_range.h"
#include "lv2/oversampler.h"

// The oversampling control's values are the factors themselves; 1 is off.
#define QV_LV2_OVERSAMPLING_OFF 1
#define QV_LV2_OVERSAMPLING_MAX 8

namespace quorvantine_lv2 {

constexpr float kClipFactorDefault = 1.0f;
static_assert(kClipFactorDefault >= clipper::kClipFactorMin &&
                  kClipFactorDefault <= clipper::kClipFactorMax,
              "the plug-in's default lies within the module's range");

constexpr float kLevelMinDb = -40.0f;
constexpr float kLevelMaxDb = 12.0f;
constexpr float kLevelDefaultDb = 0.0f;
static_assert(kLevelDefaultDb == 0.0f, "the output level is neutral by default");

using clipper::clampToClipFactorRange;

// The output level as a gain. Values outside the range give its nearer end; NaN gives 0 dB,
// which is neutral. 0 dB is a gain of exactly 1, so the output keeps the module's bits.
inline double levelGain(float db) noexcept {
  if (!(db == db)) return 1.0;
  const float held = db < kLevelMinDb ? kLevelMinDb : (db > kLevelMaxDb ? kLevelMaxDb : db);
  return held == 0.0f ? 1.0 : std::pow(10.0, static_cast<double>(held) / 20.0);
}

// The oversampling factor of the control's value: 1 (off), 2, 4 or 8, the nearest of them on a
// logarithmic scale for a value between (a host may send any float); NaN and anything below 1.5
// are off, which is the module's bits.
inline int oversamplingFactor(float value) noexcept {
  if (!(value >= 1.5f)) return QV_LV2_OVERSAMPLING_OFF;
  if (value < 3.0f) return 2;
  if (value < 6.0f) return 4;
  return QV_LV2_OVERSAMPLING_MAX;
}

static_assert(QV_LV2_OVERSAMPLING_MAX == Oversampler::kMaxFactor,
              "the control's top value is the oversampler's top factor");

}  // namespace quorvantine_lv2
