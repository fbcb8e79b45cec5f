// How the tester's host answers an instance's calls. Both sides of the comparison use it: the
// real host to answer the module, the model to know what the module was told.
#pragma once

#include <cstdint>

#include "host/se_boundary.h"
#include "verification/model/operations.h"

namespace qvmodel {

struct HostScript {
  int32_t pinCount = 3;
  // The sample clock, answered and then advanced by `step` (wrapping), so that each of an
  // evaluation's clock reads is told apart.
  int32_t clock = 0;
  int32_t step = 0;
  // Where in the input buffer the current sample lies: HOST_PIN_BLOCK_START answers the clock
  // minus this, for every pin.
  int32_t readPos = 0;

  void set(const Op& clockOp) {
    clock = clockOp.clock;
    step = clockOp.step;
    readPos = clockOp.readPos >= 0 && clockOp.readPos < kUsableFrames ? clockOp.readPos : 0;
  }

  int32_t answer(int32_t opcode, int32_t /*index*/) {
    switch (opcode) {
      case HOST_PIN_COUNT:
        return pinCount;
      case HOST_SAMPLE_CLOCK: {
        const int32_t now = clock;
        clock = wrap(static_cast<uint32_t>(clock) + static_cast<uint32_t>(step));
        return now;
      }
      case HOST_PIN_BLOCK_START:
        return wrap(static_cast<uint32_t>(clock) - static_cast<uint32_t>(readPos));
      case HOST_PIN_STATUS:
      case HOST_SLEEP:
      case HOST_PROCESS_CHANGED:
        // Answers that the module must ignore: something it would notice if it did not.
        return wrap(static_cast<uint32_t>(clock) ^ 0xA5A5A5A5u);
      default:
        return 0;
    }
  }

  static int32_t wrap(uint32_t bits) { return static_cast<int32_t>(bits); }
};

}  // namespace qvmodel
