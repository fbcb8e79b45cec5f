// instances-apart: what a host sees of one instance does not depend on any other, since all
// state lives in instances. One instance runs a script alone, and then again with a second one
// made after it with another block size and driven in between, step for step, with other
// statuses and settings; the first one's host calls and output must be the same both times.
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_rig.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kCall = 64;
constexpr int32_t kSteps = 24;
constexpr int32_t kFirstBlockSize = 4 * kCall;
constexpr int32_t kOtherBlockSize = kCall;

struct Seen {
  std::vector<HostCall> calls;
  std::vector<float> output;
  void add(const std::vector<HostCall>& more) { calls.insert(calls.end(), more.begin(), more.end()); }
};

// The first instance's script: held inputs, all steady at first and the first one steady again
// every sixth step (one event, so that a module that counts down to sleep starts again from that
// event alone), one call of kCall samples a step.
void firstStep(Session& session, int32_t step, Seen* seen) {
  session.setClock(step * kCall);
  if (step == 0) seen->add(session.statusOfAllInputs(PIN_STATUS_STEADY));
  if (step > 0 && step % 6 == 0) seen->add(session.status(session.inputPin(0), PIN_STATUS_STEADY));
  session.output().fill(GuardedBuffer::sentinel());
  seen->add(session.process(0, kCall));
  seen->output.insert(seen->output.end(), session.output().data(), session.output().data() + kCall);
}

// The other instance's: steady and streaming in turns, between the first one's events, and
// other settings once.
void otherStep(Session& session, int32_t step) {
  session.setClock(step * kCall);
  if (step == 1) {
    session.dispatch(OP_BLOCK_SIZE, 0, kOtherBlockSize / 2);
    session.dispatch(OP_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
  }
  if (step % 6 == 3) session.statusOfAllInputs(step % 12 == 3 ? PIN_STATUS_STEADY : PIN_STATUS_STREAMING);
  session.process(0, kCall);
}

std::unique_ptr<Session> held(const ModuleLibrary& library, const PinLayout& layout, int32_t blockSize,
                              const Stimulus& stimulus, std::string* problem) {
  std::unique_ptr<Session> session = Session::open(library, layout, blockSize, kCall, nullptr, problem);
  if (!session) return nullptr;
  session->load(stimulus, 0, kCall);
  session->hold(kCall);
  return session;
}

CheckOutcome checkInstancesApart(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, kCall, seed);
  std::string problem;
  Seen alone;
  {
    std::unique_ptr<Session> first = held(library, layout, kFirstBlockSize, stimulus, &problem);
    if (!first) return {false, problem};
    for (int32_t step = 0; step < kSteps; ++step) firstStep(*first, step, &alone);
  }
  Seen beside;
  std::unique_ptr<Session> first = held(library, layout, kFirstBlockSize, stimulus, &problem);
  if (!first) return {false, problem};
  std::unique_ptr<Session> other = held(library, layout, kOtherBlockSize, stimulus, &problem);
  if (!other) return {false, problem};
  for (int32_t step = 0; step < kSteps; ++step) {
    firstStep(*first, step, &beside);
    otherStep(*other, step);
  }
  const std::string differs = "with a second instance beside it, the first ";
  const int64_t call = firstDifferentCall(alone.calls, beside.calls);
  if (call >= 0) {
    return {false, differs + "made " + callAt(beside.calls, call) + " as its host call " + std::to_string(call) +
                       ", alone " + callAt(alone.calls, call) + " (state shared between instances?)"};
  }
  const int64_t at = firstDifference(beside.output, alone.output);
  if (at >= 0) return {false, differs + "rendered sample " + std::to_string(at) + " differently"};
  return {true, "an instance beside another with other settings and statuses: the same calls and output as alone"};
}

}  // namespace

std::vector<ValidationCheck> apartChecks() {
  return {{"instances-apart", "an instance behaves the same beside another with other settings", checkInstancesApart}};
}

}  // namespace qvhost
