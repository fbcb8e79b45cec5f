// Loads a module library and finds its two exports, as the host application does: LoadLibrary
// on Windows, dlopen on Linux. Nothing else of the library is called.
#pragma once

#include <memory>
#include <string>

#include "host/se_boundary.h"

namespace qvhost {

class ModuleLibrary {
 public:
  // Null, with a one-line reason in `error`, when the file cannot be loaded or lacks an export.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string* error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  GetModulePropertiesFunction getModuleProperties() const { return getModuleProperties_; }
  MakeModuleFunction makeModule() const { return makeModule_; }
  const std::string& path() const { return path_; }

 private:
  ModuleLibrary() = default;
  void* handle_ = nullptr;
  GetModulePropertiesFunction getModuleProperties_ = nullptr;
  MakeModuleFunction makeModule_ = nullptr;
  std::string path_;
};

// The directory of the running program, where the build puts the module next to its tests.
std::string executableDirectory();

}  // namespace qvhost
