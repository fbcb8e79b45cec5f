// Where this process is in its work with a module (loading it, asking for its description,
// making, opening or processing an instance), kept where a crash handler and a watchdog can read
// it at any moment: the phase a child reports when the module crashes or stops making progress.
// Setting it is two stores, cheap enough for every process call.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

enum class ModulePhase : int32_t {
  kHost = 0,         // in the host's own code, between calls into the module
  kLoading = 1,      // loading the library: its initialisers run
  kDescription = 2,  // getModuleProperties, or a pin's description
  kMake = 3,         // makeModule
  kOpen = 4,         // OP_OPEN
  kBlock = 5,        // a process call; the block counts from 0 per instance
  kEvent = 6,        // the event entry
  kClose = 7,        // OP_CLOSE
  kDispatch = 8,     // another opcode of the dispatch entry
};

struct PhaseMark {
  ModulePhase phase = ModulePhase::kHost;
  int64_t block = -1;
  bool operator==(const PhaseMark& other) const { return phase == other.phase && block == other.block; }
  bool operator!=(const PhaseMark& other) const { return !(*this == other); }
};

void enterPhase(ModulePhase phase, int64_t block = -1);
PhaseMark currentPhase();
// "loading", "the description", "makeModule", "open", "block 3", ...
std::string describePhase(const PhaseMark& mark);

// Sets a phase for the lifetime of the object, then the host's own phase again.
class PhaseScope {
 public:
  explicit PhaseScope(ModulePhase phase, int64_t block = -1) { enterPhase(phase, block); }
  ~PhaseScope() { enterPhase(ModulePhase::kHost); }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;
};

}  // namespace qvhost
