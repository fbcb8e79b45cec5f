// Which build of the module a test program loads.
#pragma once

#include <string>

namespace qvtest {

// File name of this target's build of the module: Quorvantine.sem or Quorvantine.so.
const char* nativeModuleFileName();
// The module to test: $QV_MODULE if set (CTest sets it for the runs against the test-only
// builds), else the native build next to the running program.
std::string defaultModulePath();
// A copy of defaultModulePath() next to the running program, named `prefix` followed by the
// module's file name; empty when it cannot be written. A library loaded from a file of its own
// is loaded afresh, with its own static data, while the program keeps the module itself loaded.
std::string privateCopyOfModule(const std::string& prefix);

}  // namespace qvtest
