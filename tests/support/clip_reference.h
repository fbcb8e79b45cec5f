// What the clipper suites compare the module with: a step-by-step evaluation of the soft clip
// written independently of the module's code, a comparison that treats every NaN as equal (their
// sign and payload are free), and the plumbing that points an instance's three buffer members
// at memory the test owns.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/recording_host.h"

namespace qvtest {

// The soft clip of one sample pair: ten double-precision steps, each stored to a double of its
// own so that nothing is fused or kept wider, then one rounding to float.
float referenceClip(float x, float k);

uint32_t floatBits(float value);
float floatFromBits(uint32_t bits);
// Same bits, or both NaN.
bool sameSample(float expected, float actual);
// "0x3F800000 (1)" for failure messages.
std::string describeSample(float value);

// Writes the three buffer addresses into the instance's members, as a host does before a call.
void bindClipBuffers(qvhost::HostedInstance& instance, const float* in, const float* clip,
                     float* out);

}  // namespace qvtest
