// memory: make/open/process/close cycles, and make/close without open, leave the heap as they
// found it. Measured on the allocator of this process, which serves the module too.
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/qvhost/heap_usage.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int kWarmUp = 20;
constexpr int kCycles = 1000;
// Room for the allocator's own bookkeeping; a leak of one 4-byte object per cycle already comes
// to 4000 bytes (counted exactly, under the sanitizer) and more (with the allocator's overhead).
constexpr int64_t kTolerance = 1024;

// One cycle: make, optionally open and process a block, close.
bool cycle(const ModuleLibrary& library, const PinLayout& layout, bool opened, std::string* problem) {
  if (!opened) {
    RecordingHost host(library);
    std::unique_ptr<HostedInstance> instance = host.create();
    if (!instance) {
      *problem = "makeModule answered null";
      return false;
    }
    instance->close();
    return true;
  }
  std::unique_ptr<Session> session = Session::open(library, layout, 64, 64, nullptr, problem);
  if (!session) return false;
  session->process(0, 64);
  session->close();
  return true;
}

CheckOutcome growthOf(const ModuleLibrary& library, const PinLayout& layout, bool opened, int64_t* growth) {
  std::string problem;
  for (int i = 0; i < kWarmUp; ++i) {
    if (!cycle(library, layout, opened, &problem)) return {false, problem};
  }
  const int64_t before = heapBytesInUse();
  for (int i = 0; i < kCycles; ++i) {
    if (!cycle(library, layout, opened, &problem)) return {false, problem};
  }
  *growth = heapBytesInUse() - before;
  return {true, ""};
}

CheckOutcome checkMemory(const ModuleLibrary& library, uint32_t) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  // The measure itself must see an allocation, or a pass would prove nothing. The child's
  // progress thread may free a block of its own at the same moment, so a few probes are made,
  // and one that sees its allocation is enough.
  static void* (*volatile allocate)(size_t) = std::malloc;  // not optimised away
  bool measurable = false;
  for (int probes = 0; probes < 5 && !measurable; ++probes) {
    const int64_t probeBefore = heapBytesInUse();
    void* probe = allocate(4096);
    const int64_t probeGrowth = heapBytesInUse() - probeBefore;
    std::free(probe);
    measurable = probeBefore >= 0 && probeGrowth >= 4096;
  }
  if (!measurable) return {false, "the heap cannot be measured in this process"};

  int64_t growth = 0;
  for (bool opened : {true, false}) {
    const CheckOutcome ran = growthOf(library, layout, opened, &growth);
    if (!ran.passed) return ran;
    if (growth > kTolerance) {
      return {false, "the heap grew by " + std::to_string(growth) + " bytes over " + std::to_string(kCycles) + " " +
                         (opened ? "make/open/process/close" : "make/close") + " cycles (" +
                         std::to_string(growth / kCycles) + " per cycle)"};
    }
  }
  return {true, std::to_string(kCycles) + " cycles with open and " + std::to_string(kCycles) + " without: no growth of the heap"};
}

}  // namespace

std::vector<ValidationCheck> memoryChecks() {
  return {{"memory", "make/open/close cycles do not grow the heap", checkMemory}};
}

}  // namespace qvhost
