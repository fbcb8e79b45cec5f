// fp-state: a module must hand the processor's floating-point control state back as it found it,
// and must not call the host with another: a flush-to-zero or rounding mode left behind changes
// every other module's and the host's own arithmetic.
#include <string>

#include "platform/fp_control.h"
#include "tools/hostlib/hosting/fp_control_state.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_lifecycle.h"

namespace qvhost {

namespace {

class FpControlWatch : public CallWatcher, public CallbackObserver {
 public:
  explicit FpControlWatch(const std::string& hostState) : hostState_(hostState) {}

  void before(const char* call) override {
    expected_ = FpControlState::now();
    current_ = call;
  }
  void after(const char* call) override {
    const FpControlState now = FpControlState::now();
    if (now != expected_) note(std::string(call) + " returned with " + now.changeFrom(expected_));
    expected_.apply();  // so that each later call is judged on its own
  }
  void enter(const HostCall& call) override {
    const FpControlState now = FpControlState::now();
    if (now != expected_) {
      note(std::string(hostOpcodeName(call.opcode)) + " called from " + current_ + " with " + now.changeFrom(expected_));
    }
  }
  void leave(const HostCall&, int32_t) override {}

  const std::string& fault() const { return fault_; }

 private:
  void note(const std::string& what) {
    if (fault_.empty()) fault_ = what + " (host state: " + hostState_ + ")";
  }
  std::string hostState_;
  FpControlState expected_;
  const char* current_ = "";
  std::string fault_;
};

// The same life under the state the host starts with, and under an unusual one, so that a module
// that loads a fixed "default" state is caught as well as one that sets a bit.
CheckOutcome checkFpState(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  const FpControlState start = FpControlState::now();
  FpControlState unusual = start;
  // Another precision: 53 bits where the host runs at 64, 64 where it runs at anything else.
  const uint16_t precision = (start.x87Control & platform::kX87PrecisionMask) == platform::kX87Precision64 ? platform::kX87Precision53 : platform::kX87Precision64;
  unusual.x87Control = static_cast<uint16_t>((start.x87Control & ~platform::kX87PrecisionMask) | precision);
  unusual.mxcsrControl = start.mxcsrControl | platform::kMxcsrFlushToZero | platform::kMxcsrDenormalsAreZero;
  const FpControlState states[] = {start, unusual};
  const char* names[] = {"as started", "FTZ+DAZ, other x87 precision"};
  for (int s = 0; s < 2; ++s) {
    FpControlWatch watch(names[s]);
    states[s].apply();
    RecordingHost::setCallbackObserver(&watch);
    std::string problem;
    const bool ran = driveLifecycle(library, layout, seed, &watch, &problem);
    RecordingHost::setCallbackObserver(nullptr);
    start.apply();
    if (!ran) return {false, problem};
    if (!watch.fault().empty()) return {false, watch.fault()};
  }
  return {true, "x87 control word, MXCSR and x87 stack top unchanged across every call and at every callback"};
}

}  // namespace

std::vector<ValidationCheck> fpChecks() {
  return {{"fp-state", "floating-point control state unchanged by every call and at every callback", checkFpState}};
}

}  // namespace qvhost
