// other-events: a host delivers events of types a module does not know, and status events for
// pins it does not have; neither may change the audio, the process function, or call the host.
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

// The stimulus is two of these long, so each stray event arrives once at a fresh instance and once
// at one that already holds state from a rendered block.
constexpr int32_t kBlock = 512;

// Pairs an event with its wording, so that a failure can name the exact event that caused it.
struct StrayEvent {
  HostEvent event;
  std::string what;
};

std::vector<StrayEvent> strayEvents(const PinLayout& layout) {
  std::vector<StrayEvent> events;
  // Eight types with three values each give 24 events. The negative and the largest type catch a
  // module that uses the type as a table index without testing its range.
  for (int32_t type : {1, 3, 4, 6, 7, 100, -1, 0x7FFFFFFF}) {
    for (int32_t value : {PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE, PIN_STATUS_STREAMING}) {
      HostEvent event{};
      event.type = type;
      // The fields are filled as a status event for pin 0 would be, value in valueA and pin in
      // valueC, so a module that skips the type test reacts visibly.
      event.valueA = value;
      event.valueB = value;
      event.valueC = 0;
      events.push_back({event, "an event of type " + std::to_string(type) + " (value " + std::to_string(value) + ")"});
    }
  }
  // pinCount is the first index past the end: with 4 pins the events name pins 4, 5, 1000 and -1.
  // The -1 catches a signed comparison made against the upper bound only.
  for (int32_t pin : {layout.pinCount, layout.pinCount + 1, 1000, -1}) {
    for (int32_t value : {PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE}) {
      HostEvent event{};
      event.type = EVENT_PIN_STATUS;
      event.valueA = value;
      event.valueC = pin;
      events.push_back({event, "a status event (" + std::to_string(value) + ") for pin " + std::to_string(pin) +
                                   ", which does not exist"});
    }
  }
  return events;
}

CheckOutcome checkOtherEvents(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, 2 * kBlock, seed);
  std::string problem;
  // The reference: the same two blocks without the stray events.
  std::unique_ptr<Session> plain = Session::open(library, layout, kBlock, kBlock, nullptr, &problem);
  if (!plain) return {false, problem};
  std::vector<float> expected;
  for (int32_t position = 0; position < stimulus.frames; position += kBlock) {
    plain->setClock(position);
    plain->load(stimulus, position, kBlock);
    plain->process(0, kBlock);
    expected.insert(expected.end(), plain->output().data(), plain->output().data() + kBlock);
  }
  // The expected samples are already copied, so the reference instance can go before the second
  // one is made; the two never exist together.
  plain.reset();

  std::unique_ptr<Session> session = Session::open(library, layout, kBlock, kBlock, nullptr, &problem);
  if (!session) return {false, problem};
  std::vector<float> rendered;
  for (int32_t position = 0; position < stimulus.frames; position += kBlock) {
    session->setClock(position);
    session->load(stimulus, position, kBlock);
    // The events come between load and process, when the block's input is in place but not yet
    // rendered, so any state they disturb shows in this block's output.
    for (const StrayEvent& stray : strayEvents(layout)) {
      // Read afresh for each event, so that a changed entry is blamed on the event that changed
      // it.
      const ProcessFunction entry = session->instance().processEntry();
      const std::vector<HostCall> calls = session->event(stray.event);
      if (!calls.empty()) return {false, stray.what + " called the host: " + describeHostCall(calls[0])};
      if (session->instance().processEntry() != entry) return {false, stray.what + " changed processEntry"};
    }
    session->process(0, kBlock);
    rendered.insert(rendered.end(), session->output().data(), session->output().data() + kBlock);
  }
  // A negative answer means no difference. The index counts across both blocks: 600 is sample 88
  // of the second one.
  const int64_t at = firstDifference(rendered, expected);
  if (at >= 0) {
    return {false, "after stray events, output sample " + std::to_string(at) + " is " +
                       sampleText(rendered[static_cast<size_t>(at)]) + ", without them " +
                       sampleText(expected[static_cast<size_t>(at)])};
  }
  return {true, "unknown event types and pins past the count: no call, no change"};
}

}  // namespace

std::vector<ValidationCheck> eventChecks() {
  return {{"other-events", "unknown event types and pin indexes change nothing, call nothing", checkOtherEvents}};
}

}  // namespace qvhost
