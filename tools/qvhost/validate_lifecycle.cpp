/*
 * Takes one instance from description to close and leaves all judgement to the watcher: module
 * answers and audio are not examined here, and the result is false only if the session cannot be
 * opened. The description calls happen outside a Session, so they are bracketed by hand, while the
 * session receives the watcher when it opens. One clock runs on through the phases, from special
 * material to steady input and back to streaming.
 */
#include "tools/qvhost/validate_lifecycle.h"

#include <cstring>
#include <limits>
#include <memory>

namespace qvhost {

namespace {

constexpr int32_t kBlock = 256;

// The watcher may be null. The record is zeroed and then discarded, since only the call itself is
// of interest.
void watchedDescription(const ModuleLibrary& library, CallWatcher* watcher, int32_t index) {
  ModuleDescription description;
  std::memset(&description, 0, sizeof description);
  if (watcher != nullptr) watcher->before("getModuleProperties");
  library.getModuleProperties()(index, &description);
  if (watcher != nullptr) watcher->after("getModuleProperties");
}

// Ordinary material with NaN, infinities, signed zeros, subnormals and the largest floats mixed
// into the first input.
Stimulus mixedStimulus(const PinLayout& layout, uint32_t seed) {
  Stimulus stimulus = ordinaryStimulus(layout, 8 * kBlock, seed);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                            std::numeric_limits<float>::denorm_min(), -1e-40f,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  std::vector<float>& first = stimulus.inputs[0];
  // Every fifth sample is replaced and the nine specials take turns, so sample 0 is NaN, sample 5
  // is infinity, and the cycle starts again at sample 45.
  for (size_t i = 0; i < first.size(); i += 5) first[i] = specials[(i / 5) % (sizeof specials / sizeof specials[0])];
  // One block of nothing but subnormals.
  for (size_t i = 4 * kBlock; i < 5 * kBlock; ++i) first[i] = static_cast<float>(i - 4 * kBlock + 1) * 1e-42f;
  return stimulus;
}

}  // namespace

bool driveLifecycle(const ModuleLibrary& library, const PinLayout& layout, uint32_t seed,
                    CallWatcher* watcher, std::string* problem) {
  watchedDescription(library, watcher, SE_MODULE_INDEX);
  watchedDescription(library, watcher, SE_MODULE_INDEX + 1);
  std::unique_ptr<Session> session = Session::open(library, layout, kBlock, kBlock, watcher, problem);
  if (!session) return false;
  session->dispatch(OP_PROCESS_SLOT);
  session->dispatch(OP_HOOK_8, 3);
  session->dispatch(OP_HOOK_12, 1, 2);
  session->dispatch(4);

  const Stimulus stimulus = mixedStimulus(layout, seed);
  int32_t clock = 0;
  for (int32_t position = 0; position < stimulus.frames; position += kBlock, clock += kBlock) {
    session->setClock(clock);
    session->load(stimulus, position, kBlock);
    session->process(0, kBlock);
  }
  // Steady input until well past a block size, then a one-change, a type-2 event and streaming.
  session->setClock(clock);
  session->hold(kBlock);
  session->statusOfAllInputs(PIN_STATUS_STEADY);
  // Three blocks make 768 steady samples, taking the clock from 2048 to 2816.
  for (int32_t block = 0; block < 3; ++block, clock += kBlock) {
    session->setClock(clock);
    session->process(0, kBlock);
  }
  session->status(session->inputPin(0), PIN_STATUS_ONE_CHANGE);
  HostEvent other{};
  other.type = EVENT_TYPE_2;
  other.valueB = -1;
  session->event(other);
  // A block of no frames, so the clock does not advance.
  session->process(0, 0);
  session->statusOfAllInputs(PIN_STATUS_STREAMING);
  session->setClock(clock);
  session->load(stimulus, 0, kBlock);
  session->process(0, kBlock);
  session->close();
  return true;
}

}  // namespace qvhost
