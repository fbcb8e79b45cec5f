/*
 * Takes a snapshot of the floating-point control registers, loads one back, and words the
 * difference between two of them. A caller takes now() before and after a call and compares;
 * changeFrom() then builds one part per changed register and has the changed fields named from the
 * tables below.
 */
#include "tools/hostlib/hosting/fp_control_state.h"

#include <cstdio>

namespace qvhost {

namespace {

struct NamedBits {
  uint32_t mask;
  const char* name;
};

// The fields a reader of the report wants named when they change.
constexpr NamedBits kMxcsrFields[] = {{platform::kMxcsrFlushToZero, "flush-to-zero"},
                                      {platform::kMxcsrDenormalsAreZero, "denormals-are-zero"},
                                      {platform::kMxcsrRounding, "rounding"},
                                      {platform::kMxcsrMasks, "exception masks"}};
constexpr NamedBits kX87Fields[] = {
    {platform::kX87PrecisionMask, "precision"}, {platform::kX87Rounding, "rounding"}, {platform::kX87Masks, "exception masks"}};

std::string namesOfChange(uint32_t before, uint32_t after, const NamedBits* fields, size_t count) {
  std::string names;
  for (size_t i = 0; i < count; ++i) {
    // The XOR leaves the bits that differ: 0x1F80 and 0x9F80 give 0x8000, which is flush-to-zero.
    if (((before ^ after) & fields[i].mask) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += fields[i].name;
    // These two are single bits, so their new value can be told; the other fields are just named.
    if (fields[i].mask == platform::kMxcsrFlushToZero || fields[i].mask == platform::kMxcsrDenormalsAreZero) names += (after & fields[i].mask) != 0 ? " set" : " cleared";
  }
  // Callers ask only when the values differ, so an empty list means that the change lies outside
  // the named fields.
  return names.empty() ? "other bits" : names;
}

}  // namespace

FpControlState FpControlState::now() {
  FpControlState state;
  state.x87Control = platform::readX87ControlWord();
  state.mxcsrControl = platform::readMxcsr() & ~platform::kMxcsrFlags;
  state.x87StackTop = platform::readX87StackTop();
  return state;
}

void FpControlState::apply() const {
  platform::writeX87ControlWord(x87Control);
  // The stored value has its exception flags masked off, so loading it also clears the flags
  // raised so far.
  platform::writeMxcsr(mxcsrControl);
}

std::string FpControlState::describe() const {
  char text[96];
  std::snprintf(text, sizeof text, "x87 control 0x%04X, MXCSR control 0x%04X, x87 stack top %u",
                static_cast<unsigned>(x87Control), static_cast<unsigned>(mxcsrControl),
                static_cast<unsigned>(x87StackTop));
  return text;
}

std::string FpControlState::changeFrom(const FpControlState& before) const {
  char text[160];
  std::string out;
  auto add = [&out](const char* part) { out += (out.empty() ? "" : "; ") + std::string(part); };
  if (mxcsrControl != before.mxcsrControl) {
    std::snprintf(text, sizeof text, "MXCSR 0x%04X -> 0x%04X (%s)", static_cast<unsigned>(before.mxcsrControl),
                  static_cast<unsigned>(mxcsrControl),
                  namesOfChange(before.mxcsrControl, mxcsrControl, kMxcsrFields, 4).c_str());
    add(text);
  }
  if (x87Control != before.x87Control) {
    std::snprintf(text, sizeof text, "x87 control word 0x%04X -> 0x%04X (%s)", static_cast<unsigned>(before.x87Control),
                  static_cast<unsigned>(x87Control),
                  namesOfChange(before.x87Control, x87Control, kX87Fields, 3).c_str());
    add(text);
  }
  // A push lowers the top modulo 8, so one value left behind shows as 0 -> 7.
  if (x87StackTop != before.x87StackTop) {
    std::snprintf(text, sizeof text, "x87 stack top %u -> %u (unbalanced register stack)",
                  static_cast<unsigned>(before.x87StackTop), static_cast<unsigned>(x87StackTop));
    add(text);
  }
  return out;
}

}  // namespace qvhost
