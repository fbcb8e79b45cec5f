#include "tools/qvhost/module_file.h"

#include "tools/qvhost/cli.h"
#include "tools/qvhost/file_paths.h"

namespace qvhost {

std::unique_ptr<ModuleLibrary> loadModule(const std::string& path) {
  requireReadable(path);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, &error);
  if (!library) throw CommandFailure(error);
  return library;
}

}  // namespace qvhost
