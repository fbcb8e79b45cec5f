// A sample's bits, the comparison of two samples and a sample as text, for comparing samples bit
// for bit and for naming them in messages. One copy, header-only, for the host library, qvhost,
// the tests, the benchmark and the LV2 plug-in's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qvhost {

inline uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint64_t doubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Whether two samples are the same: the same bits, or both NaN, since which NaN an operation
// passes on (its sign and payload) is not part of a result.
inline bool sameSample(float a, float b) {
  return std::isnan(a) ? std::isnan(b) : floatBits(a) == floatBits(b);
}

// "0x3F800000 (1)": the bits, which tell every sample apart (the NaNs and the zeros too), and the
// value to nine digits, which tells every float apart, for the reader.
inline std::string sampleText(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08X (%.9g)", static_cast<unsigned>(floatBits(value)),
                static_cast<double>(value));
  return text;
}

}  // namespace qvhost
