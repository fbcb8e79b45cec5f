// Open and close cycles as a host's patches make them: one instance opened several times in a
// row with every kind of pin count, then closed. The instance-lifecycle and allocation suites run
// the same cycles and check different things after them.
#pragma once

#include <climits>
#include <cstdint>

#include "tools/hostlib/hosting/recording_host.h"

namespace qvtest {

// Pin counts a host may answer at OP_OPEN: ordinary ones, none, negative ones, and ones that
// cannot be allocated on a 32-bit target (from 2^29 up, for pins of 8 bytes or more).
inline constexpr int32_t kOpenPinCounts[] = {3, 4, 2, 1, 0, -1, 17, 64, INT32_MIN, 1 << 29, INT32_MAX};
inline constexpr int32_t kOpenPinCountsSize = sizeof kOpenPinCounts / sizeof kOpenPinCounts[0];

// Whether an open with this count makes a pin array.
inline bool pinCountAllocates(int32_t count) { return count > 0 && count < (1 << 29); }

// Opens `instance` `opens` times, cycle `cycle` starting at its own place in the table, and calls
// afterOpen(count) after each open.
template <typename AfterOpen>
void openRepeatedly(qvhost::HostedInstance& instance, int32_t cycle, int32_t opens, AfterOpen afterOpen) {
  for (int32_t open = 0; open < opens; ++open) {
    const int32_t count = kOpenPinCounts[(cycle + open) % kOpenPinCountsSize];
    instance.answers.pinCount = count;
    instance.open();
    afterOpen(count);
  }
}

}  // namespace qvtest
