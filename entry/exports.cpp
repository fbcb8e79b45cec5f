// The library's two exports and its load notification handler. Loading does no work of its own:
// there are no global objects and no kept module handle.
#include <new>

#include "entry/module.h"

#if defined(_WIN32)
#include <windows.h>

// Accepts every load and unload notification and does nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

extern "C" {

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleDescription* desc) {
  desc->layerVersion = SE_LAYER_VERSION;
  if (index != SE_MODULE_INDEX) return 0;
  Module::describeModule(desc);
  return 1;
}

SE_EXPORT HostModuleRecord* SE_CALL makeModule(int32_t index, int32_t type, HostCallback callback,
                                               void* hostHandle) {
  if (index != SE_MODULE_INDEX || type != SE_MODULE_TYPE_PROCESSOR) return nullptr;
  // Out of memory is answered as null, the interface's one failure answer.
  Module* module = new (std::nothrow) Module(callback, hostHandle);
  return module != nullptr ? module->hostRecord() : nullptr;
}

}  // extern "C"
