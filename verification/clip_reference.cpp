/*
 * Computes (1 + k/4) * x / (1 + shape * (x * k)^2) in double precision; the two float functions
 * pass their arguments down to the double one and add only the final rounding.
 */
#include "verification/clip_reference.h"

#include <cmath>

namespace qvtest {

float referenceClip(float x, float k) {
  return referenceClipWithShape(x, k, kReferenceShape);
}

float referenceClipWithShape(float x, float k, double shapeConstant) {
  return static_cast<float>(referenceClipBeforeRounding(x, k, shapeConstant));
}

double referenceClipBeforeRounding(float x, float k, double shapeConstant) {
  // volatile: every step is one IEEE double operation whose result is stored as a double.
  const volatile double xd = x;
  const volatile double kd = k;
  const volatile double shape = shapeConstant;
  const volatile double a = xd * kd;
  // With k at zero this is infinite, and e, being zero times infinity, comes out NaN for finite x.
  const volatile double r = 1.0 / kd;
  const volatile double s = a * a;
  const volatile double t = s * shape;
  const volatile double q = t + 1.0;
  const volatile double d = a / q;
  const volatile double e = d * r;
  const volatile double kQuarter = kd * 0.25;
  const volatile double g = kQuarter + 1.0;
  const volatile double y = g * e;
  return y;
}

}  // namespace qvtest
