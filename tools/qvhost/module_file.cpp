/*
 * Judges a file by its headers before ModuleLibrary loads it, and turns a refusal at either step
 * into a CommandFailure.
 */
#include "tools/qvhost/module_file.h"

#include "tools/qvhost/cli.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/module_image.h"

namespace qvhost {

void requireModuleFile(const std::string& path) {
  const std::string why = notAModule(path);
  if (!why.empty()) throw CommandFailure(why);
}

std::unique_ptr<ModuleLibrary> loadModule(const std::string& path) {
  // Before load(), so that a cut file is refused, not mapped.
  requireModuleFile(path);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, &error);
  if (!library) throw CommandFailure(error);
  return library;
}

}  // namespace qvhost
