// The timing of stream status and sleep as a host relies on it:
//   sleep-timing    steady input asks to sleep only once one block size of samples has been
//                   processed since the status changed, and only after writing the block: a host
//                   that stops calling keeps the last block as the steady output;
//   one-change      a one-change status lasts only for the notification that brought it;
//   process-changed HOST_PROCESS_CHANGED exactly when processEntry really changes, and only once
//                   it holds the new function, which the host reads when told; statuses outside
//                   the defined range are taken without harm.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kBlockSize = 1024;

// Looks at the output at the moment a sleep request arrives.
class SleepWatch : public CallbackObserver {
 public:
  SleepWatch(const GuardedBuffer& output, int32_t frames) : output_(output), frames_(frames) {}
  void enter(const HostCall& call) override {
    if (call.opcode != HOST_SLEEP || unwrittenAt_ >= 0) return;
    for (int32_t i = 0; i < frames_; ++i) {
      if (GuardedBuffer::isSentinel(output_.data()[i])) {
        unwrittenAt_ = i;
        return;
      }
    }
  }
  void leave(const HostCall&, int32_t) override {}
  int32_t unwrittenAt() const { return unwrittenAt_; }

 private:
  const GuardedBuffer& output_;
  int32_t frames_;
  int32_t unwrittenAt_ = -1;
};

bool asksToSleep(const std::vector<HostCall>& calls) {
  for (const HostCall& call : calls) {
    if (call.opcode == HOST_SLEEP) return true;
  }
  return false;
}

CheckOutcome checkSleepTiming(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, kBlockSize, seed);
  std::string report;
  for (int32_t callSize : {1024, 256, 1000, 100, 1}) {
    std::string problem;
    std::unique_ptr<Session> session = Session::open(library, layout, kBlockSize, kBlockSize, nullptr, &problem);
    if (!session) return {false, problem};
    session->load(stimulus, 0, kBlockSize);
    session->process(0, kBlockSize);
    session->hold(kBlockSize);
    session->statusOfAllInputs(PIN_STATUS_STEADY);
    SleepWatch watch(session->output(), callSize);
    RecordingHost::setCallbackObserver(&watch);
    int32_t steadySamples = 0;
    int32_t call = 0;
    bool slept = false;
    while (!slept && steadySamples < 3 * kBlockSize) {
      session->output().fill(GuardedBuffer::sentinel());
      slept = asksToSleep(session->process(0, callSize));
      steadySamples += callSize;
      ++call;
    }
    RecordingHost::setCallbackObserver(nullptr);
    const std::string calls = "calls of " + std::to_string(callSize) + ", block size " + std::to_string(kBlockSize);
    if (!slept) return {true, "never asks to sleep"};
    if (watch.unwrittenAt() >= 0) {
      return {false, "asked to sleep before writing its output (sample " + std::to_string(watch.unwrittenAt()) +
                         " of call " + std::to_string(call) + " unwritten; " + calls + ")"};
    }
    if (steadySamples < kBlockSize) {
      return {false, "asked to sleep after " + std::to_string(steadySamples) + " steady samples, call " +
                         std::to_string(call) + ": before one block size (" + calls + ")"};
    }
    if (steadySamples - callSize >= kBlockSize) report += " late with " + std::to_string(callSize) + ";";
  }
  return {true, "first sleep request in the call that uses up the block size, output written" + report};
}

// Reports for the output pin among `calls`.
std::vector<int32_t> outputReports(const std::vector<HostCall>& calls) {
  std::vector<int32_t> reports;
  for (const HostCall& call : calls) {
    if (call.opcode == HOST_PIN_STATUS) reports.push_back(call.value);
  }
  return reports;
}

CheckOutcome checkOneChange(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  if (layout.inputs.size() < 2) return {true, "one audio input: no other pin to send an event to"};
  Stimulus stimulus = ordinaryStimulus(layout, 64, seed);
  for (std::vector<float>& input : stimulus.inputs) input[0] = input[0] == 0.0f ? 0.5f : input[0];  // not zero
  std::string problem;
  std::unique_ptr<Session> session = Session::open(library, layout, kBlockSize, 64, nullptr, &problem);
  if (!session) return {false, problem};
  session->load(stimulus, 0, 64);
  session->hold(64);
  session->statusOfAllInputs(PIN_STATUS_STEADY);
  session->process(0, 64);
  session->status(session->inputPin(0), PIN_STATUS_ONE_CHANGE);
  // The one change is over: any status event now sees the first input as steady.
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (int32_t report : outputReports(session->status(session->inputPin(1), PIN_STATUS_STEADY))) {
      if (report == PIN_STATUS_ONE_CHANGE) {
        return {false, "after a one-change event for input 0 and a steady event for input 1, the output is reported "
                       "as one change again: the one change did not decay"};
      }
    }
  }
  return {true, "a one change is seen by its own notification only"};
}

// Notes processEntry as a host finds it when HOST_PROCESS_CHANGED arrives: the host reads the
// new function then, so the notice must come once processEntry already holds it.
class NoticeWatch : public CallbackObserver {
 public:
  void enter(const HostCall& call) override {
    if (call.opcode != HOST_PROCESS_CHANGED || call.record == nullptr) return;
    noticed_ = true;
    entryAtNotice_ = call.record->processEntry;
  }
  void leave(const HostCall&, int32_t) override {}
  // True if a notice came, since the last question, while processEntry still held another
  // function than `now`, the one in force once the module's call returned.
  bool early(ProcessFunction now) {
    const bool early = noticed_ && entryAtNotice_ != now;
    noticed_ = false;
    return early;
  }

 private:
  bool noticed_ = false;
  ProcessFunction entryAtNotice_ = nullptr;
};

// Statuses in and out of the defined range, each repeated: a module must take any 32-bit value
// a host sends without harm.
CheckOutcome checkProcessChanged(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, 256, seed);
  std::string problem;
  NoticeWatch watch;
  RecordingHost::setCallbackObserver(&watch);
  std::unique_ptr<Session> session = Session::open(library, layout, kBlockSize, 256, nullptr, &problem);
  RecordingHost::setCallbackObserver(nullptr);
  if (!session) return {false, problem};
  if (watch.early(session->instance().processEntry())) {
    return {false, "HOST_PROCESS_CHANGED during open came before processEntry held the new function"};
  }
  session->load(stimulus, 0, 256);
  const int32_t sequence[] = {PIN_STATUS_STREAMING, PIN_STATUS_STREAMING, PIN_STATUS_STEADY, PIN_STATUS_STEADY,
                              PIN_STATUS_ONE_CHANGE, PIN_STATUS_STEADY, 3, PIN_STATUS_STREAMING, PIN_STATUS_STEADY,
                              -1, -1, PIN_STATUS_STREAMING, std::numeric_limits<int32_t>::min(), 100,
                              std::numeric_limits<int32_t>::max(), PIN_STATUS_STEADY};
  for (int32_t status : sequence) {
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      const ProcessFunction entry = session->instance().processEntry();
      RecordingHost::setCallbackObserver(&watch);
      const std::vector<HostCall> calls = session->status(session->inputPin(k), status);
      RecordingHost::setCallbackObserver(nullptr);
      const std::string event = " (status " + std::to_string(status) + " for input " + std::to_string(k) + ")";
      RunResult faults;
      checkHostCalls(calls, "a status event", layout, session->instance().processEntry() != entry,
                     session->instance().answers.sampleClock, &faults);
      if (!faults.faults.empty()) return {false, faults.faults[0] + event};
      if (watch.early(session->instance().processEntry())) {
        return {false, "HOST_PROCESS_CHANGED came before processEntry held the new function" + event};
      }
    }
    session->process(0, 256);
  }
  return {true, "HOST_PROCESS_CHANGED exactly when processEntry changed, and after it, over repeated statuses in "
                "and out of the defined range"};
}

}  // namespace

std::vector<ValidationCheck> statusChecks() {
  return {{"sleep-timing", "first sleep after one block size of steady samples, output written", checkSleepTiming},
          {"one-change", "a one-change status decays after its notification", checkOneChange},
          {"process-changed", "HOST_PROCESS_CHANGED exactly when the process function changes", checkProcessChanged}};
}

}  // namespace qvhost
