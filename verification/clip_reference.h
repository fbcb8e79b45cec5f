// What the clipper suites compare the module with: a step-by-step evaluation of the soft clip
// written independently of the module's code, and the comparison of samples that treats every
// NaN as equal (their sign and payload are free).
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvtest {

// The curve's shape constant: 0.28 as the nearest single-precision value, 9395241 * 2^-25.
constexpr double kReferenceShape = static_cast<double>(0.28f);

// The soft clip of one sample pair: ten double-precision steps, each stored to a double of its
// own so that nothing is fused or kept wider, then one rounding to float.
float referenceClip(float x, float k);
// The same steps with another shape constant in place of the single-precision 0.28.
float referenceClipWithShape(float x, float k, double shape);
// The last double-precision step, before the rounding to float: for a caller that scales the
// result first (the LV2 plug-ins' output level).
double referenceClipBeforeRounding(float x, float k, double shape = kReferenceShape);

using qvhost::floatBits;
using qvhost::floatFromBits;
using qvhost::sameSample;
using qvhost::sampleText;

}  // namespace qvtest
