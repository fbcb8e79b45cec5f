/*
 * Computes an expected soft-clip sample in separate double steps and compares samples through
 * their bit patterns; it also formats samples for messages and writes the caller's buffer
 * addresses into an instance's pin variables.
 */
#include "tests/support/clip_reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvtest {

float referenceClip(float x, float k) {
  // volatile: every step is one IEEE double operation whose result is stored as a double.
  const volatile double xd = x;
  const volatile double kd = k;
  const volatile double shape = static_cast<double>(0.28f);  // 9395241 * 2^-25
  const volatile double a = xd * kd;
  // A zero k makes this infinite; for finite x, d is then 0, so e becomes 0 * infinity and the
  // result is NaN.
  const volatile double r = 1.0 / kd;
  const volatile double s = a * a;
  const volatile double t = s * shape;
  const volatile double q = t + 1.0;
  const volatile double d = a / q;
  const volatile double e = d * r;
  const volatile double kQuarter = kd * 0.25;
  const volatile double g = kQuarter + 1.0;
  // With x = 1 and k = 1, e is about 1 / 1.28 = 0.78125 and g is 1.25, giving 0.9765625 as a
  // float.
  const volatile double y = g * e;
  return static_cast<float>(y);
}

uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool sameSample(float expected, float actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  // Comparing bits keeps 0.0 and -0.0 apart, which == would treat as equal.
  return floatBits(expected) == floatBits(actual);
}

std::string describeSample(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08X (%.9g)", static_cast<unsigned>(floatBits(value)),
                static_cast<double>(value));
  return text;
}

void bindClipBuffers(qvhost::HostedInstance& instance, const float* in, const float* clip,
                     float* out) {
  // The host writes buffer addresses into the members; the module only reads through them.
  instance.writePinVariable(0, const_cast<float*>(in));
  instance.writePinVariable(1, const_cast<float*>(clip));
  instance.writePinVariable(2, out);
}

}  // namespace qvtest
