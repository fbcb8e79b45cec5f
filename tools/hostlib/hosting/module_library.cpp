/*
 * Opens a shared library, looks up the two functions a module must export, and keeps it loaded for
 * the lifetime of the ModuleLibrary object. Three small helpers hide the platform's loader, so
 * load() itself is the same on both. Function pointers taken from the object must not be used
 * after its destruction, which unloads the code behind them.
 */
#include "tools/hostlib/hosting/module_library.h"

#include "tools/hostlib/hosting/module_phase.h"

#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvhost {

namespace {

#if defined(_WIN32)
// Windows accepts both separators in a path, so either may come last.
constexpr char kPathSeparators[] = "\\/";
#else
constexpr char kPathSeparators[] = "/";
#endif

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string* error) {
  // No error dialog boxes: a missing dependency must be a message, not a window.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryA(path.c_str());
  SetErrorMode(previous);
  if (handle == nullptr && error != nullptr) {
    const DWORD code = GetLastError();
    // The loader answers an exception in the library's initialiser with ERROR_NOACCESS.
    *error = "cannot load '" + path + "' as a library: " +
             (code == ERROR_NOACCESS ? "the module crashed in loading (" + windowsErrorText(code) + ")"
                                     : windowsErrorText(code));
  }
  return reinterpret_cast<void*>(handle);
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::string& path, std::string* error) {
  // A bare name would be searched on the library path; a module is always named by its file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here with a message rather than in a later call;
  // RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    // dlerror() clears its message once read, so it is called a single time and the result kept.
    const char* reason = dlerror();
    *error = "cannot load '" + path + "' as a library: " + (reason != nullptr ? reason : "unknown");
  }
  return handle;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string* error) {
  void* handle = nullptr;
  {
    // The inner block ends the phase as soon as the loader returns, so the export lookup is not
    // counted as loading.
    const PhaseScope phase(ModulePhase::kLoading);  // the library's initialisers run here
    handle = openLibrary(path, error);
  }
  if (handle == nullptr) return nullptr;
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
  // From here the object owns the handle, so the return for a missing export unloads the library
  // too.
  library->handle_ = handle;
  library->path_ = path;
  library->getModuleProperties_ = reinterpret_cast<GetModulePropertiesFunction>(
      findSymbol(handle, SE_EXPORT_GET_MODULE_PROPERTIES));
  library->makeModule_ =
      reinterpret_cast<MakeModuleFunction>(findSymbol(handle, SE_EXPORT_MAKE_MODULE));
  // Names the first export that is missing; when both are, only the properties function is
  // reported.
  const char* missing = library->getModuleProperties_ == nullptr ? SE_EXPORT_GET_MODULE_PROPERTIES
                        : library->makeModule_ == nullptr        ? SE_EXPORT_MAKE_MODULE
                                                                 : nullptr;
  if (missing != nullptr) {
    if (error != nullptr) *error = "'" + path + "' does not export " + missing;
    return nullptr;
  }
  return library;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_ != nullptr) closeLibrary(handle_);
}

std::string executableDirectory() {
  const std::string path = executablePath();
  const size_t slash = path.find_last_of(kPathSeparators);
  // "/opt/bin/tool" gives "/opt/bin". A path without a separator, including the empty one of a
  // failed lookup, gives the current directory.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace qvhost
