#include "verification/module_path.h"

#include <cstdlib>
#include <fstream>

#include "tools/hostlib/hosting/module_library.h"

namespace qvtest {

const char* nativeModuleFileName() {
#if defined(_WIN32)
  return "Quorvantine.sem";
#else
  return "Quorvantine.so";
#endif
}

std::string defaultModulePath() {
  if (const char* chosen = std::getenv("QV_MODULE")) {
    if (*chosen != '\0') return chosen;
  }
  return qvhost::executableDirectory() + "/" + nativeModuleFileName();
}

std::string privateCopyOfModule(const std::string& prefix) {
#if defined(_WIN32)
  const std::string path = qvhost::executableDirectory() + "\\" + prefix + nativeModuleFileName();
#else
  const std::string path = qvhost::executableDirectory() + "/" + prefix + nativeModuleFileName();
#endif
  std::ifstream in(defaultModulePath(), std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in && out ? path : std::string();
}

}  // namespace qvtest
