// Reading a module file: whether it is a Windows image, and loading it through its exports.
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/hosting/module_library.h"

namespace qvhost {

// Whether the file starts like a PE image: "MZ", and the "PE\0\0" signature where it points.
bool isWindowsImage(const std::string& path);

// Throws a CommandFailure saying why the file is no module library (it cannot be read, it is a
// directory, empty, text, too short, a 64-bit library), before anything loads it.
void requireModuleFile(const std::string& path);

// Loads the module through its exports; throws a CommandFailure naming the file otherwise.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& path);

}  // namespace qvhost
