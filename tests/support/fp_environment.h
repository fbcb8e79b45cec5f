// The processor's floating-point control state as a host sees it around a call into a module:
// the x87 control word, the control half of MXCSR and the x87 stack top. A module must hand all
// of them back as it found them. The exception flags are not part of it: arithmetic raises them
// by itself (1/0, 0*inf), and a host does not rely on them across a call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/hostlib/fp_control.h"

namespace qvtest {

using qvhost::kMxcsrDenormalsAreZero;
using qvhost::kMxcsrFlags;
using qvhost::kMxcsrFlushToZero;
using qvhost::kMxcsrInexactFlag;
using qvhost::kMxcsrInexactMask;
using qvhost::kMxcsrMasks;
using qvhost::kMxcsrRoundDown;
using qvhost::kMxcsrRounding;
using qvhost::kMxcsrRoundTowardZero;
using qvhost::kMxcsrRoundUp;
using qvhost::kX87Precision24;
using qvhost::kX87PrecisionMask;
using qvhost::readMxcsr;
using qvhost::readX87ControlWord;
using qvhost::readX87StatusWord;
using qvhost::writeMxcsr;
using qvhost::writeX87ControlWord;

struct FpControlState {
  uint16_t x87Control;
  uint32_t mxcsrControl;  // MXCSR without its exception flags
  uint16_t x87StackTop;   // a balanced call leaves the register stack as it found it

  static FpControlState capture() {
    return {readX87ControlWord(), readMxcsr() & ~kMxcsrFlags,
            static_cast<uint16_t>((readX87StatusWord() >> 11) & 7u)};
  }
  bool operator==(const FpControlState& other) const {
    return x87Control == other.x87Control && mxcsrControl == other.mxcsrControl &&
           x87StackTop == other.x87StackTop;
  }
  bool operator!=(const FpControlState& other) const { return !(*this == other); }
  std::string describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "x87 control 0x%04X, MXCSR control 0x%04X, x87 top %u",
                  static_cast<unsigned>(x87Control), static_cast<unsigned>(mxcsrControl),
                  static_cast<unsigned>(x87StackTop));
    return text;
  }
};

// Sets the control state for as long as the scope lasts, then restores the previous one.
class ScopedFpControl {
 public:
  ScopedFpControl(uint16_t x87Control, uint32_t mxcsrControl)
      : savedX87_(readX87ControlWord()), savedMxcsr_(readMxcsr()) {
    writeX87ControlWord(x87Control);
    writeMxcsr(mxcsrControl);
  }
  ~ScopedFpControl() {
    writeX87ControlWord(savedX87_);
    writeMxcsr(savedMxcsr_);
  }
  ScopedFpControl(const ScopedFpControl&) = delete;
  ScopedFpControl& operator=(const ScopedFpControl&) = delete;

 private:
  uint16_t savedX87_;
  uint32_t savedMxcsr_;
};

}  // namespace qvtest
