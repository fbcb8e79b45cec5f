/*
 * Converts clip factor text to the 32-bit sample a module is fed, and words the refusal of a value
 * that clipFactorAccepted turns down. parseClipFactor throws that refusal itself, while
 * clipFactorValue answers NaN for text that is no number.
 */
#include "tools/qvhost/clip_factor.h"

#include <cstdio>
#include <cstdlib>


namespace qvhost {

namespace {

std::string declaredRange(const ClipPinInfo& pin) {
  return "the range the pin declares (" + clipFactorText(pin.low) + " to " + clipFactorText(pin.high) + ")";
}

}  // namespace

std::string clipFactorText(double k) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", k);
  return text;
}

std::string clipFactorProblem(float k, const ClipPinInfo& pin) {
  if (clipFactorAccepted(k, pin)) return "";
  // 1/k is infinite or NaN for these, whatever the input: the transfer gives NaN.
  const bool makesNaN = !std::isfinite(k) || k == 0.0f;
  // Written as a negated "inside" test so that NaN, which fails both comparisons, counts as
  // outside.
  const bool outside = pin.hasRange && !(k >= pin.low && k <= pin.high);
  if (outside && makesNaN) return "lies outside " + declaredRange(pin) + " and makes every output sample NaN";
  if (outside) return "lies outside " + declaredRange(pin);
  // A refused factor that is not outside a declared range can only be 0, infinite or NaN.
  return "makes every output sample NaN";
}

CommandFailure clipFactorRefusal(const std::string& what, float k, const ClipPinInfo& pin) {
  return usageError(what + " " + clipFactorProblem(k, pin) + "; " + kAllowAnyClipOption +
                    " renders with it all the same");
}

namespace {

bool wholeNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "3x" and "3 " are refused here, while
  // "inf" and "nan" pass as numbers.
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

float clipFactorValue(const std::string& text) {
  double value = 0;
  return wholeNumber(text, &value) ? static_cast<float>(value) : std::nanf("");
}

float parseClipFactor(const std::string& text, const ClipPinInfo& pin, bool anyAllowed) {
  double value = 0;
  if (!wholeNumber(text, &value)) {
    throw usageError("clip factor '" + text + "' is not a number" +
                     (pin.hasRange ? "; give one in " + declaredRange(pin) : std::string()));
  }
  // The check judges the converted sample, not the text: 1e39 turns infinite here and 1e-50 turns
  // 0.
  const float k = static_cast<float>(value);
  if (anyAllowed || clipFactorAccepted(k, pin)) return k;
  // The value as the module would see it, when the 32-bit sample is not what the text says.
  std::string what = "clip factor '" + text + "'";
  if (std::isfinite(value) && value != 0.0 && std::isinf(k)) what += " (infinite as a 32-bit sample)";
  if (value != 0.0 && k == 0.0f) what += " (0 as a 32-bit sample)";
  throw clipFactorRefusal(what, k, pin);
}

}  // namespace qvhost
