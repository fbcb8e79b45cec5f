// The processor's floating-point control state as a host sees it around a call into a module:
// the x87 control word, the control half of MXCSR and the x87 stack top. A module must hand all
// of them back as it found them. The exception flags are not part of it: arithmetic raises them
// by itself (1/0, 0*inf), and a host does not rely on them across a call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvtest {

// MXCSR bits: exception flags 0-5, DAZ 6, masks 7-12, rounding 13-14, FTZ 15.
constexpr uint32_t kMxcsrFlags = 0x003F;
constexpr uint32_t kMxcsrInexactFlag = 0x0020;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
constexpr uint32_t kMxcsrMasks = 0x1F80;
constexpr uint32_t kMxcsrInexactMask = 0x1000;
constexpr uint32_t kMxcsrRounding = 0x6000;
constexpr uint32_t kMxcsrRoundDown = 0x2000;
constexpr uint32_t kMxcsrRoundUp = 0x4000;
constexpr uint32_t kMxcsrRoundTowardZero = 0x6000;
constexpr uint32_t kMxcsrFlushToZero = 0x8000;
// x87 control word: masks 0-5, precision 8-9, rounding 10-11.
constexpr uint16_t kX87PrecisionMask = 0x0300;
constexpr uint16_t kX87Precision24 = 0x0000;

inline uint32_t readMxcsr() {
  uint32_t value;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}

inline void writeMxcsr(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

inline uint16_t readX87ControlWord() {
  uint16_t value;
  __asm__ __volatile__("fnstcw %0" : "=m"(value));
  return value;
}

inline void writeX87ControlWord(uint16_t value) {
  __asm__ __volatile__("fldcw %0" : : "m"(value));
}

inline uint16_t readX87StatusWord() {
  uint16_t value;
  __asm__ __volatile__("fnstsw %0" : "=m"(value));
  return value;
}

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
