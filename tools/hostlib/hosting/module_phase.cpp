#include "tools/hostlib/hosting/module_phase.h"

#include <atomic>

namespace qvhost {

namespace {

// Written by the thread that calls the module, read by the child's reporter thread and by a
// crash handler. The block is written before the phase, so that a reader who sees a block phase
// sees its block (or the next one, which is as good for a report).
std::atomic<int32_t> phaseNow{0};
std::atomic<int64_t> blockNow{-1};

}  // namespace

void enterPhase(ModulePhase phase, int64_t block) {
  blockNow.store(block, std::memory_order_relaxed);
  phaseNow.store(static_cast<int32_t>(phase), std::memory_order_release);
}

PhaseMark currentPhase() {
  PhaseMark mark;
  mark.phase = static_cast<ModulePhase>(phaseNow.load(std::memory_order_acquire));
  mark.block = blockNow.load(std::memory_order_relaxed);
  return mark;
}

std::string describePhase(const PhaseMark& mark) {
  switch (mark.phase) {
    case ModulePhase::kHost: return "the host's code between calls";
    case ModulePhase::kLoading: return "loading";
    case ModulePhase::kDescription: return "the description";
    case ModulePhase::kMake: return "makeModule";
    case ModulePhase::kOpen: return "open";
    case ModulePhase::kBlock: return "block " + std::to_string(mark.block);
    case ModulePhase::kEvent: return "a status event";
    case ModulePhase::kClose: return "close";
    case ModulePhase::kDispatch: return "the dispatch entry";
  }
  return "phase " + std::to_string(static_cast<int32_t>(mark.phase));
}

}  // namespace qvhost
