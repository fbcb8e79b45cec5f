// The soft clip of one sample pair as the tests expect it, written out step by step at double
// precision from the definition of the curve. It is the yardstick for every kernel: the module's
// stored sample must have the same bits (any NaN for a NaN).
#pragma once

#include <cstdint>

namespace qvmodel {

// One output sample for input x and clip factor k, rounded to single precision on the store.
float referenceClip(float x, float k);

// Same bits, or both NaN: the sign and payload of a NaN result are free.
bool sameSample(float expected, float actual);

uint32_t floatBits(float value);
float floatFromBits(uint32_t bits);

}  // namespace qvmodel
