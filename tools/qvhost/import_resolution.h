// Whether the system can resolve what a module imports, asked of the system's own loader: each
// name looked up in the library that it names (GetProcAddress on Windows, dlsym/dlvsym on
// Linux), without loading the module. A loader that binds a missing name to a stub (wine does)
// would load the module anyway; the host's Windows would not.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/qvhost/module_image.h"

namespace qvhost {

struct ImportResolution {
  // "NAME from LIBRARY", or "LIBRARY (reason)" for a library that cannot be had.
  std::vector<std::string> unresolved;
  // Why nothing was looked up (an image of the other system's format), or empty.
  std::string notChecked;
};

// Looks up the imports from the libraries for which `checked` answers true.
ImportResolution resolveImports(const ModuleImage& image, const std::function<bool(const std::string&)>& checked);

}  // namespace qvhost
