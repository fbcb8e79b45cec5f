// A module library with every fault that the artefact checks exist to catch, so that each check
// is seen to fail: a global object with a constructor, an export beyond the two (decorated, on
// Windows), and on Windows an import of a DLL that is not a system one of the allowed two.
#include "host/se_boundary.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

volatile int seed = 3;

// Read from a volatile, so the compiler must initialise it when the library loads.
struct LoadTimeCounter {
  LoadTimeCounter() : value(seed) {}
  int value;
};
LoadTimeCounter counter;

}  // namespace

extern "C" {

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t, ModuleDescription* desc) {
  desc->layerVersion = counter.value;
  return 0;
}

SE_EXPORT HostModuleRecord* SE_CALL makeModule(int32_t, int32_t, HostCallback, void*) {
  return nullptr;
}

#if defined(_WIN32)
SE_EXPORT int __stdcall extraExport(unsigned type) { return MessageBeep(type) ? 1 : 0; }
#else
SE_EXPORT int extraExport(unsigned type) { return static_cast<int>(type) + counter.value; }
#endif

}  // extern "C"
