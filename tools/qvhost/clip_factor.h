// Which clip factors a render feeds the module: a value the module's clip-factor pin does not
// declare, or one that makes every output sample NaN (0, infinite or NaN once it is a 32-bit
// sample), is refused unless the user asks for it with --allow-any-clip.
#pragma once

#include <cmath>
#include <string>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/render_job.h"

namespace qvhost {

// The option that lets a render use any clip factor, named in every refusal.
constexpr char kAllowAnyClipOption[] = "--allow-any-clip";

// Whether `k` is one a render takes without being asked: finite, not 0, and within the range
// the pin declares (if it declares one). Cheap enough for every sample of a clip-factor file.
inline bool clipFactorAccepted(float k, const ClipPinInfo& pin) {
  return std::isfinite(k) && k != 0.0f && (!pin.hasRange || (k >= pin.low && k <= pin.high));
}

// What is wrong with a clip factor that clipFactorAccepted refuses, as the end of a sentence
// that names it ("lies outside the range the pin declares (0.01 to 100)"); "" if nothing is.
std::string clipFactorProblem(float k, const ClipPinInfo& pin);

// The usage error for a refused clip factor: `what` names it ("clip factor '0'", "'auto.txt'
// line 3: clip factor 500"), the problem follows, and the option that allows it.
CommandFailure clipFactorRefusal(const std::string& what, float k, const ClipPinInfo& pin);

// --clip's text as a 32-bit sample, NaN if it is no number.
float clipFactorValue(const std::string& text);
// The same, checked: a usage error naming the text (and the pin's range, when it
// declares one) when it is no number, or when the value is refused and `anyAllowed` is false.
float parseClipFactor(const std::string& text, const ClipPinInfo& pin, bool anyAllowed);

// A clip factor as the summary and messages show it ("0.01", "1e+30").
std::string clipFactorText(double k);

}  // namespace qvhost
