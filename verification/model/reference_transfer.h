// The model's yardstick for output samples is the suites' own step-by-step soft clip: one
// reference for every test, so the model, the clipper suites and the fuzzers cannot drift apart.
#pragma once

#include "verification/clip_reference.h"

namespace qvmodel {

using qvtest::floatBits;
using qvtest::floatFromBits;
using qvtest::referenceClip;
using qvtest::sameSample;

}  // namespace qvmodel
