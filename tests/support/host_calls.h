// Host calls as the suites state them: opcode, index, value and the ptr word, compared as a
// whole sequence. Taking the calls also checks what every call must carry: the calling
// instance's own record, and opt 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tools/hostlib/hosting/recording_host.h"

namespace qvtest {

struct Call {
  int32_t opcode;
  int32_t index;
  int32_t value;
  intptr_t ptr;

  bool operator==(const Call& other) const {
    return opcode == other.opcode && index == other.index && value == other.value &&
           ptr == other.ptr;
  }
};

inline void PrintTo(const Call& call, std::ostream* out) {
  *out << qvhost::hostOpcodeName(call.opcode) << "(index " << call.index << ", value "
       << call.value << ", ptr " << call.ptr << ")";
}

using Calls = std::vector<Call>;

// The calls logged since the last take, which are then forgotten.
inline Calls takeCalls(qvhost::HostedInstance& instance) {
  Calls taken;
  for (const qvhost::HostCall& call : instance.takeCalls()) {
    EXPECT_EQ(call.record, instance.record()) << qvhost::describeHostCall(call);
    EXPECT_EQ(call.opt, 0.0f) << qvhost::describeHostCall(call);
    taken.push_back({call.opcode, call.index, call.value, call.ptrWord()});
  }
  return taken;
}

inline Call pinCountCall() { return {HOST_PIN_COUNT, 0, 0, 0}; }
inline Call clockCall() { return {HOST_SAMPLE_CLOCK, 0, 0, 0}; }
inline Call blockStartCall(int32_t pin) { return {HOST_PIN_BLOCK_START, pin, 0, 0}; }
inline Call pinBufferCall(int32_t pin) { return {HOST_PIN_BUFFER, pin, 0, 0}; }
inline Call statusCall(int32_t pin, int32_t status, int32_t clock) {
  return {HOST_PIN_STATUS, pin, status, clock};
}
inline Call processChangedCall() { return {HOST_PROCESS_CHANGED, 0, 0, 0}; }
inline Call sleepCall() { return {HOST_SLEEP, 0, 0, 0}; }

inline Calls operator+(Calls first, const Calls& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace qvtest
