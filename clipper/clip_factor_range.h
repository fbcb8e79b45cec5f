// The clip factor's range and default, as the module's "Clipfactor" pin declares them to the
// host. Written here once, as decimal tokens: the module's declared texts are these tokens as
// text, the floats below are the same tokens rounded to single precision, and the LV2 Turtle is
// generated from the floats at build time (as the shortest decimals that read back as the same
// floats), so that none of them can drift from the others.
#pragma once

#define QV_CLIP_FACTOR_MIN 0.01
#define QV_CLIP_FACTOR_MAX 100
#define QV_CLIP_FACTOR_DEFAULT 0.01

#define QV_CLIP_FACTOR_TEXT_(token) #token
#define QV_CLIP_FACTOR_TEXT(token) QV_CLIP_FACTOR_TEXT_(token)

namespace clipper {

// Through double to float: for these values that is the float nearest to the decimal, the value
// a host gets when it parses the text.
constexpr float kClipFactorMin = static_cast<float>(QV_CLIP_FACTOR_MIN);
constexpr float kClipFactorMax = static_cast<float>(QV_CLIP_FACTOR_MAX);
constexpr float kClipFactorDefault = static_cast<float>(QV_CLIP_FACTOR_DEFAULT);
static_assert(kClipFactorMin > 0.0f && kClipFactorMin <= kClipFactorDefault &&
                  kClipFactorDefault <= kClipFactorMax,
              "the default lies within a positive range");

}  // namespace clipper

namespace clipper {

// A clip factor held to the range, for a caller that takes its clip factor from a user (a DAW's
// control or CV port): values below the range (zero and negative ones included) and NaN give the
// minimum, values above it (+infinity included) the maximum. The comparisons are written in this
// order so that NaN, for which both are false, lands on the minimum, as the packed MAXPD/MINPD
// pair of the bounded kernels does.
inline float clampToClipFactorRange(float k) noexcept {
  if (!(k > kClipFactorMin)) return kClipFactorMin;
  return k < kClipFactorMax ? k : kClipFactorMax;
}

}  // namespace clipper
