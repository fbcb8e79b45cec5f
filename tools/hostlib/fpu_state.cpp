/*
 * Snapshots the x87 control word and the control bits of MXCSR, restores them, and reports which
 * fields differ between two snapshots. now() drops the exception flags, so neither comparison nor
 * changeFrom() sees them. changeFrom() is called on the later state with the earlier one as its
 * argument, and hands each differing register to namesOfChange() with that register's field table.
 */
#include "tools/hostlib/fpu_state.h"

#include <cstdio>

namespace qvhost {

namespace {

constexpr uint32_t kMxcsrFlagBits = 0x003F;

struct NamedBits {
  uint32_t mask;
  const char* name;
};

// The fields a reader of the report wants named when they change.
constexpr NamedBits kMxcsrFields[] = {{0x8000, "flush-to-zero"}, {0x0040, "denormals-are-zero"},
                                      {0x6000, "rounding"},      {0x1F80, "exception masks"}};
constexpr NamedBits kX87Fields[] = {{0x0300, "precision"}, {0x0C00, "rounding"}, {0x003F, "exception masks"}};

// XOR leaves the changed bits, and a field is named if any of them falls in its mask: x87 0x037F
// -> 0x027F differs by 0x0100 and gives "precision". The literals 0x8000 and 0x0040 below must
// stay in step with the MXCSR table, or the "set" and "cleared" endings are lost.
std::string namesOfChange(uint32_t before, uint32_t after, const NamedBits* fields, size_t count) {
  std::string names;
  for (size_t i = 0; i < count; ++i) {
    if (((before ^ after) & fields[i].mask) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += fields[i].name;
    if (fields[i].mask == 0x8000 || fields[i].mask == 0x0040) names += (after & fields[i].mask) != 0 ? " set" : " cleared";
  }
  return names.empty() ? "other bits" : names;
}

}  // namespace

FpuState FpuState::now() {
  FpuState state;
  uint32_t mxcsr;
  __asm__ __volatile__("fnstcw %0" : "=m"(state.x87Control));
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  state.mxcsrControl = mxcsr & ~kMxcsrFlagBits;
  return state;
}

// Loading a state taken by now() clears the MXCSR exception flags, because they were stored as
// zero.
void FpuState::apply() const {
  uint32_t mxcsr = mxcsrControl;
  uint16_t control = x87Control;
  __asm__ __volatile__("fldcw %0" : : "m"(control));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

std::string FpuState::changeFrom(const FpuState& before) const {
  char text[160];
  std::string out;
  if (mxcsrControl != before.mxcsrControl) {
    std::snprintf(text, sizeof text, "MXCSR 0x%04X -> 0x%04X (%s)", static_cast<unsigned>(before.mxcsrControl),
                  static_cast<unsigned>(mxcsrControl),
                  namesOfChange(before.mxcsrControl, mxcsrControl, kMxcsrFields, 4).c_str());
    out = text;
  }
  if (x87Control != before.x87Control) {
    std::snprintf(text, sizeof text, "x87 control word 0x%04X -> 0x%04X (%s)", static_cast<unsigned>(before.x87Control),
                  static_cast<unsigned>(x87Control),
                  namesOfChange(before.x87Control, x87Control, kX87Fields, 3).c_str());
    // The separator appears only when an MXCSR change was written first.
    out += (out.empty() ? "" : "; ") + std::string(text);
  }
  return out;
}

}  // namespace qvhost
