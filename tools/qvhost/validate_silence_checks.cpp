// silence: a module writes nothing to the host's standard output or error. Hosts run without a
// console or pipe those streams somewhere that fills up; a module that prints on every block
// also stalls the audio thread on I/O.
#include <string>

#include "tools/qvhost/std_capture.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_lifecycle.h"

namespace qvhost {

namespace {

std::string excerpt(const std::string& text) {
  std::string shown = text.substr(0, 40);
  for (char& c : shown) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "\"" + shown + (text.size() > 40 ? "...\"" : "\"");
}

CheckOutcome checkSilence(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  std::string out;
  std::string err;
  std::string problem;
  bool ran;
  {
    StdStreamCapture capture;
    if (!capture.active()) return {false, "standard output and error could not be captured"};
    ran = driveLifecycle(library, layout, seed, nullptr, &problem);
    capture.release(&out, &err);
  }
  if (!ran) return {false, problem};
  if (!out.empty()) return {false, "wrote " + std::to_string(out.size()) + " bytes to standard output: " + excerpt(out)};
  if (!err.empty()) return {false, "wrote " + std::to_string(err.size()) + " bytes to standard error: " + excerpt(err)};
  return {true, "nothing written to standard output or error in a whole life"};
}

}  // namespace

std::vector<ValidationCheck> silenceChecks() {
  return {{"silence", "nothing written to standard output or error", checkSilence}};
}

}  // namespace qvhost
