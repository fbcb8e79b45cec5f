// The deterministic scenarios that qvhost compare runs on each module, recorded into a trace:
//   material   audio with signed zeros, subnormals, NaN, infinities and the largest floats, against
//              clip factors 0, negative, -4 and random, and the pairs whose results lie next to a
//              float midpoint (where regrouped or fused arithmetic shows), in many block sizes
//              and buffer offsets;
//   status     status event sequences for every pin over held values of every kind;
//   moves      the material with the buffers moved every block.
#pragma once

#include <cstdint>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/qvhost/compare_trace.h"

namespace qvhost {

// False, with the reason, if the module cannot be run.
bool recordScenarios(const ModuleLibrary& library, uint32_t seed, Trace* trace, std::string* problem);

}  // namespace qvhost
