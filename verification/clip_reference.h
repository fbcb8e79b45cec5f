// What the clipper suites compare the module with: a step-by-step evaluation of the soft clip
// written independently of the module's code, and the comparison of samples that treats every
// NaN as equal (their sign and payload are free).
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/sample_bits.h"

namespace qvtest {

// The soft clip of one sample pair: ten double-precision steps, each stored to a double of its
// own so that nothing is fused or kept wider, then one rounding to float.
float referenceClip(float x, float k);
// The same steps with another shape constant in place of the single-precision 0.28.
float referenceClipWithShape(float x, float k, double shape);

using qvhost::floatBits;
using qvhost::floatFromBits;
using qvhost::sameSample;
using qvhost::sampleText;

}  // namespace qvtest
