// The floating-point control state that a host hands to a module and must get back unchanged:
// the x87 control word (masks, precision, rounding) and the control half of MXCSR (masks,
// rounding, flush-to-zero, denormals-are-zero). The exception flags are left out, since
// arithmetic raises them by itself.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

struct FpuState {
  uint16_t x87Control = 0;
  uint32_t mxcsrControl = 0;

  static FpuState now();
  // Loads this state into the processor.
  void apply() const;
  bool operator==(const FpuState& other) const {
    return x87Control == other.x87Control && mxcsrControl == other.mxcsrControl;
  }
  bool operator!=(const FpuState& other) const { return !(*this == other); }
  // "MXCSR 0x1F80 -> 0x9F80 (flush-to-zero set)", naming what changed from `before`.
  std::string changeFrom(const FpuState& before) const;
};

}  // namespace qvhost
