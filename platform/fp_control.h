// The processor's floating-point control registers on x86: the bits of MXCSR and of the x87
// control word, and the instructions that read and load them. The LV2 plug-in sets its modes
// with them; the host library's checks and the test suites look at them around calls into a
// module; this is their one definition.
#pragma once

#include <cstdint>

namespace platform {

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
// The processor's default: every exception masked, rounding to nearest, no flush modes.
constexpr uint32_t kMxcsrDefault = kMxcsrMasks;
// x87 control word: masks 0-5, bit 6 reserved (reads as 1), precision 8-9, rounding 10-11.
constexpr uint16_t kX87Masks = 0x003F;
constexpr uint16_t kX87InexactMask = 0x0020;  // the precision exception's
constexpr uint16_t kX87ReservedBit = 0x0040;
constexpr uint16_t kX87PrecisionMask = 0x0300;
constexpr uint16_t kX87Precision24 = 0x0000;
constexpr uint16_t kX87Precision53 = 0x0200;
constexpr uint16_t kX87Precision64 = 0x0300;
constexpr uint16_t kX87Rounding = 0x0C00;
constexpr uint16_t kX87RoundDown = 0x0400;
constexpr uint16_t kX87RoundUp = 0x0800;
constexpr uint16_t kX87RoundTowardZero = 0x0C00;
// x87 status word: the top of the register stack, bits 11-13.
constexpr int kX87StackTopShift = 11;
constexpr uint16_t kX87StackTopMask = 0x0007;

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

inline uint16_t readX87StackTop() {
  return static_cast<uint16_t>((readX87StatusWord() >> kX87StackTopShift) & kX87StackTopMask);
}

}  // namespace platform
