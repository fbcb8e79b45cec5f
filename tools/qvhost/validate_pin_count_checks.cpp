// pin-counts: the host may answer HOST_PIN_COUNT with any count. For one that no 32-bit process
// can allocate pins for, the module must refuse the way the interface refuses, with its answers:
// OP_OPEN answers 0 and the instance stays one that the host can go on calling and close. An
// exception thrown out of the module's entry, or a crash, takes the host down with it.
#include <cstdint>
#include <memory>
#include <string>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_prepared.h"

namespace qvhost {

namespace {

constexpr int32_t kFrames = 64;
// At 4 bytes or more a pin, either count needs more than the 4 GiB of a 32-bit address space.
constexpr int32_t kUnallocatableCounts[] = {INT32_MAX, int32_t{1} << 30};

CheckOutcome checkPinCounts(const ModuleLibrary& library, uint32_t) {
  RecordingHost host(library);
  for (int32_t count : kUnallocatableCounts) {
    std::unique_ptr<HostedInstance> instance = host.create();
    if (!instance) return fail("makeModule answered null");
    instance->attachAudioBuffers(kFrames);
    instance->answers.pinCount = count;
    const std::string which = "with a host pin count of " + std::to_string(count) + ", ";
    int32_t answer = 0;
    try {
      answer = instance->dispatch(OP_OPEN);
    } catch (...) {
      instance->forget();  // its state after the throw is unknown: closing it could crash here
      return fail(which + "OP_OPEN threw an exception out of the module instead of refusing the count");
    }
    if (answer != 0) return fail(which + "OP_OPEN answered " + std::to_string(answer) + ", not 0");
    // The host cannot tell that the count was refused: it goes on as with any instance.
    instance->process(0, kFrames);
    instance->sendPinStatus(0, PIN_STATUS_STEADY);
    instance->process(0, kFrames);
    if (instance->close() != 1) return fail(which + "OP_CLOSE did not answer 1 after the refused open");
  }
  return pass("counts 2147483647 and 1073741824: open answered 0, the instance processed, took an event and closed");
}

}  // namespace

std::vector<ValidationCheck> pinCountChecks() {
  return {{"pin-counts", "a pin count that cannot be allocated is refused, not thrown or crashed on", checkPinCounts}};
}

}  // namespace qvhost
