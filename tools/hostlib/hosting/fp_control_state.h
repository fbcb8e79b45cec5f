// The floating-point control state that a host hands to a module and must get back unchanged:
// the x87 control word (masks, precision, rounding), the control half of MXCSR (masks, rounding,
// flush-to-zero, denormals-are-zero) and the top of the x87 register stack, which a balanced call
// leaves where it found it. The exception flags are left out, since arithmetic raises them by
// itself (1/0, 0*inf) and a host does not rely on them across a call. qvhost validate and the
// test suites judge a module by this one definition.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fp_control.h"

namespace qvhost {

struct FpControlState {
  uint16_t x87Control = 0;
  uint32_t mxcsrControl = 0;  // MXCSR without its exception flags
  uint16_t x87StackTop = 0;

  static FpControlState now();
  // Loads the two control registers; the stack top is only ever observed.
  void apply() const;
  bool operator==(const FpControlState& other) const {
    return x87Control == other.x87Control && mxcsrControl == other.mxcsrControl &&
           x87StackTop == other.x87StackTop;
  }
  bool operator!=(const FpControlState& other) const { return !(*this == other); }
  // The three values, for a message: "x87 control 0x..., MXCSR control 0x..., x87 stack top N".
  std::string describe() const;
  // What changed from `before`, register by register, with the fields that changed named:
  // "MXCSR 0x... -> 0x... (flush-to-zero set)".
  std::string changeFrom(const FpControlState& before) const;
};

// Loads raw register values (MXCSR flags included) for as long as the scope lasts, then restores
// the registers as they were.
class ScopedFpControl {
 public:
  ScopedFpControl(uint16_t x87Control, uint32_t mxcsr)
      : savedX87_(platform::readX87ControlWord()), savedMxcsr_(platform::readMxcsr()) {
    platform::writeX87ControlWord(x87Control);
    platform::writeMxcsr(mxcsr);
  }
  explicit ScopedFpControl(const FpControlState& state)
      : ScopedFpControl(state.x87Control, state.mxcsrControl) {}
  ~ScopedFpControl() {
    platform::writeX87ControlWord(savedX87_);
    platform::writeMxcsr(savedMxcsr_);
  }
  ScopedFpControl(const ScopedFpControl&) = delete;
  ScopedFpControl& operator=(const ScopedFpControl&) = delete;

 private:
  uint16_t savedX87_;
  uint32_t savedMxcsr_;
};

}  // namespace qvhost
