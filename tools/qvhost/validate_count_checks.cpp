// empty-counts: a process call with 0 or a negative sample count touches no buffer, in either
// mode the module may be in (streaming, and steady after status events).
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kFrames = 256;

// Compares bytes, not floats, so a NaN sample equals itself and a change from 0.0 to -0.0 counts
// as a write. The guards are asked separately because memcmp covers only the samples in `before`.
bool untouched(const GuardedBuffer& buffer, const std::vector<float>& before) {
  return buffer.guardsIntact() &&
         std::memcmp(buffer.data(), before.data(), before.size() * sizeof(float)) == 0;
}

CheckOutcome checkEmptyCounts(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, kFrames, seed);
  std::string problem;
  std::unique_ptr<Session> session = Session::open(library, layout, kFrames, kFrames, nullptr, &problem);
  if (!session) return {false, problem};
  // Both modes use one session, and streaming must come first: it runs before any status event is
  // sent here, while the steady pass sends one to every input.
  for (const char* mode : {"streaming", "steady"}) {
    session->load(stimulus, 0, kFrames);
    if (std::strcmp(mode, "steady") == 0) {
      session->hold(kFrames);
      session->statusOfAllInputs(PIN_STATUS_STEADY);
    }
    // The copies are taken after load, hold and the status events, so changes made by that setup
    // don't count. One set serves all ten calls of a mode, since the first difference ends the
    // check.
    std::vector<std::vector<float>> inputs;
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      inputs.emplace_back(session->input(k).data(), session->input(k).data() + kFrames);
    }
    const std::vector<float> output(session->output().data(), session->output().data() + kFrames);
    for (int32_t offset : {0, 17}) {
      // The most negative value has no positive counterpart in int32_t, so code that negates the
      // count overflows on it alone. With offset 17 the sum can be negative as well: 17 - 256 =
      // -239.
      for (int32_t count : {0, -1, -7, -kFrames, std::numeric_limits<int32_t>::min()}) {
        session->process(offset, count);
        const std::string what = std::string("process(") + std::to_string(offset) + ", " + std::to_string(count) +
                                 ") while " + mode;
        if (!untouched(session->output(), output)) return {false, what + " wrote to the output buffer"};
        for (size_t k = 0; k < inputs.size(); ++k) {
          if (!untouched(session->input(k), inputs[k])) return {false, what + " wrote to input buffer " + std::to_string(k)};
        }
      }
    }
  }
  return {true, "counts 0, -1, -7, -256 and the most negative, offsets 0 and 17: no buffer touched"};
}

}  // namespace

std::vector<ValidationCheck> countChecks() {
  return {{"empty-counts", "process calls of 0 or fewer samples touch no buffer", checkEmptyCounts}};
}

}  // namespace qvhost
