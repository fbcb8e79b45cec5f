#include "tools/qvhost/module_file.h"

#include <cstdio>
#include <cstring>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/module_image.h"

namespace qvhost {

bool isWindowsImage(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char dos[64] = {};
  unsigned char signature[4] = {};
  bool pe = std::fread(dos, sizeof dos, 1, file) == 1 && dos[0] == 'M' && dos[1] == 'Z';
  if (pe) {
    const long offset = static_cast<long>(dos[60] | dos[61] << 8 | dos[62] << 16 |
                                          static_cast<unsigned long>(dos[63]) << 24);
    pe = std::fseek(file, offset, SEEK_SET) == 0 && std::fread(signature, 4, 1, file) == 1 &&
         std::memcmp(signature, "PE\0\0", 4) == 0;
  }
  std::fclose(file);
  return pe;
}

void requireModuleFile(const std::string& path) {
  const std::string why = notAModule(path);
  if (!why.empty()) throw CommandFailure(why);
}

std::unique_ptr<ModuleLibrary> loadModule(const std::string& path) {
  requireModuleFile(path);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, &error);
  if (!library) throw CommandFailure(error);
  return library;
}

}  // namespace qvhost
