// Which build of the module a test program loads.
#pragma once

#include <string>

namespace qvtest {

// File name of this target's build of the module: Quorvantine.sem or Quorvantine.so.
const char* nativeModuleFileName();
// The module to test: $QV_MODULE if set (CTest sets it for the runs against the test-only
// builds), else the native build next to the running program.
std::string defaultModulePath();

}  // namespace qvtest
