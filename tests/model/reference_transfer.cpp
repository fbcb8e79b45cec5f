#include "tests/model/reference_transfer.h"

#include <cmath>
#include <cstring>

namespace qvmodel {

namespace {

// The shape constant w is 0.28 rounded to single precision, 9395241 * 2^-25, taken exactly.
const double kShape = std::ldexp(9395241.0, -25);

}  // namespace

float referenceClip(float x, float k) {
  // Ten steps, each one IEEE operation on doubles rounded by itself (this file is built without
  // contraction), in the order of y = (k*0.25 + 1) * ((a / (a*a*w + 1)) * (1/k)), a = x*k.
  const double xd = static_cast<double>(x);
  const double kd = static_cast<double>(k);
  const double a = xd * kd;
  const double r = 1.0 / kd;
  const double s = a * a;
  const double t = s * kShape;
  const double q = t + 1.0;
  const double d = a / q;
  const double e = d * r;
  const double g = kd * 0.25 + 1.0;
  const double y = g * e;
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
  return floatBits(expected) == floatBits(actual);
}

}  // namespace qvmodel
