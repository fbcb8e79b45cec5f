// The floating-point control states that sequences are run with, chosen by a sequence's seed.
#pragma once

#include <cstdint>

#include "tools/hostlib/hosting/fp_control_state.h"

namespace qvmodel {

// The floating-point control state that the host runs a sequence with: the host's own most of
// the time, now and then flush-to-zero, denormals-are-zero, a directed rounding mode or a short
// x87 precision; exceptions stay masked. The model computes under the same state, so rounding
// and flushing modes apply to both sides alike.
qvhost::FpControlState fpSettingForSeed(uint32_t seed);

}  // namespace qvmodel
