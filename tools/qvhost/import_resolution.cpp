#include "tools/qvhost/import_resolution.h"

#include <map>
#include <memory>

#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvhost {

namespace {

std::string importedText(const ImportedName& imported) {
  std::string name = imported.name.empty() ? "ordinal " + std::to_string(imported.ordinal) : imported.name;
  if (!imported.version.empty()) name += "@" + imported.version;
  // An ELF name without a version is taken from whichever needed library has it.
  return name + " from " + (imported.library.empty() ? "any needed library" : imported.library);
}

#if defined(_WIN32)
constexpr ModuleImage::Format kOwnFormat = ModuleImage::Format::kPe;

// A library of the system, from the system's folder only: a DLL of that name beside the module
// or in the working folder is not what the host's Windows would give it.
class SystemLibrary {
 public:
  explicit SystemLibrary(const std::string& name) {
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle_ == nullptr) problem_ = windowsErrorText(GetLastError());
    SetErrorMode(previous);
  }
  ~SystemLibrary() {
    if (handle_ != nullptr) FreeLibrary(handle_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  const std::string& problem() const { return problem_; }
  bool has(const ImportedName& imported) const {
    const char* name = imported.name.empty() ? MAKEINTRESOURCEA(imported.ordinal) : imported.name.c_str();
    return GetProcAddress(handle_, name) != nullptr;
  }

 private:
  HMODULE handle_ = nullptr;
  std::string problem_;
};
#else
constexpr ModuleImage::Format kOwnFormat = ModuleImage::Format::kElf;

// A needed library as the dynamic loader finds it by name. A name with a path in it is refused:
// it would load whatever file the module points at.
class SystemLibrary {
 public:
  explicit SystemLibrary(const std::string& name) {
    if (name.find('/') != std::string::npos) {
      problem_ = "named by a path";
      return;
    }
    handle_ = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      problem_ = reason != nullptr ? reason : "not found";
    }
  }
  ~SystemLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  const std::string& problem() const { return problem_; }
  bool has(const ImportedName& imported) const {
    if (handle_ == nullptr) return false;
    if (!imported.version.empty()) return dlvsym(handle_, imported.name.c_str(), imported.version.c_str()) != nullptr;
    return dlsym(handle_, imported.name.c_str()) != nullptr;
  }

 private:
  void* handle_ = nullptr;
  std::string problem_;
};
#endif

}  // namespace

ImportResolution resolveImports(const ModuleImage& image, const std::function<bool(const std::string&)>& checked) {
  ImportResolution resolution;
  if (image.format != kOwnFormat) {
    resolution.notChecked = "the imports of another system's library are not looked up here";
    return resolution;
  }
  std::map<std::string, std::unique_ptr<SystemLibrary>> libraries;
  auto library = [&](const std::string& name) -> SystemLibrary& {
    std::unique_ptr<SystemLibrary>& entry = libraries[name];
    if (!entry) {
      entry = std::make_unique<SystemLibrary>(name);
      if (!entry->problem().empty()) resolution.unresolved.push_back(name + " (" + entry->problem() + ")");
    }
    return *entry;
  };
  for (const std::string& needed : image.imports) {
    if (checked(needed)) library(needed);
  }
  for (const ImportedName& imported : image.importedNames) {
    if (imported.weak) continue;
    bool found = false;
    if (!imported.library.empty()) {
      if (!checked(imported.library)) continue;
      found = library(imported.library).has(imported);
    } else {
      // An ELF name without a version: the loader takes it from any needed library.
      for (const std::string& needed : image.imports) found = found || (checked(needed) && library(needed).has(imported));
    }
    if (!found) resolution.unresolved.push_back(importedText(imported));
  }
  return resolution;
}

}  // namespace qvhost
