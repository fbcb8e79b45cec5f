// Loading a module file through its exports, as a host does.
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/hosting/module_library.h"

namespace qvhost {

// Loads the module through its exports; throws a CommandFailure naming the file otherwise.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& path);

}  // namespace qvhost
