// moved-buffers: a host may hand a module other buffers for every block, and may move them
// between a status event and the next block, or before an event. The module must read and write
// only the addresses in its pin variables at the time of the call (a pin's current value
// included, read at the element clock - block start): the buffers of earlier calls are poisoned
// with the sentinel and must stay as they are.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kBlock = 512;
constexpr int32_t kBlocks = 12;
constexpr int kSets = 3;

struct BufferSet {
  std::vector<std::unique_ptr<GuardedBuffer>> inputs;
  std::unique_ptr<GuardedBuffer> output;

  explicit BufferSet(size_t inputCount) : output(std::make_unique<GuardedBuffer>(kBlock)) {
    for (size_t k = 0; k < inputCount; ++k) inputs.push_back(std::make_unique<GuardedBuffer>(kBlock));
  }
  void poison() {
    for (auto& input : inputs) input->fill(GuardedBuffer::sentinel());
    output->fill(GuardedBuffer::sentinel());
  }
  void pointAt(Session& session) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      session.instance().writePinVariable(session.layout().inputs[k], inputs[k]->data());
    }
    session.instance().writePinVariable(session.layout().outputs[0], output->data());
  }
  bool untouched() const {
    for (int32_t i = 0; i < kBlock; ++i) {
      if (!GuardedBuffer::isSentinel(output->data()[i])) return false;
    }
    return output->guardsIntact();
  }
};

// The host calls of a steady status event on the first input held at `value`, with the buffers
// where they were or moved just before the event (the old ones poisoned): a module that reads
// the pin's current value through an old address answers differently. The other inputs are
// steady first, so that a module whose output streams with any input still has to look at the
// first one. Where the buffers stay, the block starts at the current sample and the whole buffer
// holds the value; where they moved, the block started kCurrentAt samples earlier and only that
// element holds it: a module that reads another element than clock - block start answers
// differently too.
std::string statusAnswerAfterMove(const ModuleLibrary& library, const PinLayout& layout, float value) {
  constexpr int32_t kClock = 300;
  constexpr int32_t kCurrentAt = 100;
  std::vector<std::vector<HostCall>> answers;
  for (bool moved : {false, true}) {
    std::string problem;
    std::unique_ptr<Session> session = Session::open(library, layout, kBlock, kBlock, nullptr, &problem);
    if (!session) return problem;
    BufferSet fresh(layout.inputs.size());
    for (int32_t i = 0; i < kBlock; ++i) {
      session->input(0).data()[i] = moved ? GuardedBuffer::sentinel() : value;
      fresh.inputs[0]->data()[i] = i == kCurrentAt ? value : GuardedBuffer::sentinel();
    }
    for (size_t k = 1; k < layout.inputs.size(); ++k) {
      std::fill_n(session->input(k).data(), kBlock, 0.25f);
      std::fill_n(fresh.inputs[k]->data(), kBlock, 0.25f);
    }
    session->setClock(kClock);
    session->process(0, kBlock);
    for (size_t k = 1; k < layout.inputs.size(); ++k) session->status(session->inputPin(k), PIN_STATUS_STEADY);
    if (moved) {
      fresh.pointAt(*session);
      for (int32_t pin = 0; pin < layout.pinCount; ++pin) session->instance().answers.blockStart[pin] = kClock - kCurrentAt;
    }
    answers.push_back(session->status(session->inputPin(0), PIN_STATUS_STEADY));
  }
  const std::vector<HostCall>& still = answers[0];
  const std::vector<HostCall>& moved = answers[1];
  const int64_t at = firstDifferentCall(still, moved);
  if (at < 0) return "";
  return "a steady input of " + sampleText(value) + " answered with " + callAt(moved, at) +
         " when the buffers moved before the status event and the current sample was element " +
         std::to_string(kCurrentAt) + ", " + callAt(still, at) +
         " when they stayed and it was element 0 (an old address or another element read for the pin's "
         "current value?)";
}

CheckOutcome checkMovedBuffers(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const Stimulus stimulus = ordinaryStimulus(layout, kBlock * kBlocks, seed);
  RunOptions still;
  still.blockSize = kBlock;
  const RunResult reference = runStimulus(library, layout, stimulus, still);
  if (!reference.faults.empty()) return {false, "with buffers that stay put: " + reference.faults[0]};

  std::string problem;
  std::unique_ptr<Session> session = Session::open(library, layout, kBlock, kBlock, nullptr, &problem);
  if (!session) return {false, problem};
  std::vector<std::unique_ptr<BufferSet>> sets;
  for (int s = 0; s < kSets; ++s) sets.push_back(std::make_unique<BufferSet>(layout.inputs.size()));
  std::vector<float> rendered;
  for (int32_t block = 0; block < kBlocks; ++block) {
    const int32_t position = block * kBlock;
    BufferSet& current = *sets[static_cast<size_t>(block % kSets)];
    for (auto& set : sets) set->poison();
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      std::copy(stimulus.inputs[k].begin() + position, stimulus.inputs[k].begin() + position + kBlock,
                current.inputs[k]->data());
    }
    session->setClock(position);
    const bool afterEvent = block % 2 == 1;
    if (afterEvent) {  // a status event on other buffers, then the move
      sets[static_cast<size_t>((block + 1) % kSets)]->pointAt(*session);
      session->statusOfAllInputs(PIN_STATUS_STREAMING);
    }
    current.pointAt(*session);
    session->process(0, kBlock);
    const std::string at = " in block " + std::to_string(block) + (afterEvent ? ", moved after a status event" : ", moved");
    for (int s = 0; s < kSets; ++s) {
      if (sets[static_cast<size_t>(s)].get() != &current && !sets[static_cast<size_t>(s)]->untouched()) {
        return {false, "wrote into an output buffer that is no longer its own" + at};
      }
    }
    rendered.insert(rendered.end(), current.output->data(), current.output->data() + kBlock);
  }
  const int64_t at = firstDifference(rendered, reference.output);
  if (at >= 0) {
    return {false, "with moving buffers, output sample " + std::to_string(at) + " is " +
                       sampleText(rendered[static_cast<size_t>(at)]) + ", with fixed ones " +
                       sampleText(reference.output[static_cast<size_t>(at)]) + " (old buffers read?)"};
  }
  for (float value : {0.0f, -0.0f, 0.5f}) {
    const std::string difference = statusAnswerAfterMove(library, layout, value);
    if (!difference.empty()) return {false, difference};
  }
  return {true, "buffers moved every block, after and before status events: only the current ones used"};
}

}  // namespace

std::vector<ValidationCheck> bufferChecks() {
  return {{"moved-buffers", "buffers moved between blocks: only the current addresses used", checkMovedBuffers}};
}

}  // namespace qvhost
