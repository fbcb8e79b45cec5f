// A sample's bits and a sample as text, for comparing samples bit for bit and for naming them in
// messages. One copy for the host library, qvhost, the tests and the benchmark.
#pragma once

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

// "1 (0x3F800000)": the value to nine digits, which tells every float apart, and its bits,
// which tell the NaNs and the zeros apart.
inline std::string sampleText(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value),
                static_cast<unsigned>(floatBits(value)));
  return text;
}

}  // namespace qvhost
