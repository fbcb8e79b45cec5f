// Loading a module file through its exports, as a host does.
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/hosting/module_library.h"

namespace qvhost {

// Throws a CommandFailure saying why the file is no module library (it cannot be read, it is a
// directory, empty, text, too short, a 64-bit library), before anything loads it.
void requireModuleFile(const std::string& path);

// Loads the module through its exports; throws a CommandFailure naming the file otherwise.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& path);

}  // namespace qvhost
