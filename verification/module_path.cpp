#include "verification/module_path.h"

#include <cstdlib>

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

}  // namespace qvtest
