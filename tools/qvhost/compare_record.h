// Everything qvhost compare records of one module, in the process that runs it (the module
// server): what it declares, the words of the host's pin record each declaration writes, and
// the scenarios (compare_scenarios.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/qvhost/compare_trace.h"

namespace qvhost {

// False, with the reason, if the module cannot be run.
bool recordModuleTrace(const ModuleLibrary& library, uint32_t seed, Trace* trace, std::string* problem);

}  // namespace qvhost
