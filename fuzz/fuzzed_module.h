// The module a fuzzer drives: loaded once, from next to the fuzzer as the tests load it, when
// libFuzzer initialises. Without it there is nothing to fuzz, so a failure ends the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/hostlib/hosting/module_library.h"
#include "verification/module_path.h"

namespace qvfuzz {

inline const qvhost::ModuleLibrary& loadFuzzedModule() {
  std::string error;
  static std::unique_ptr<qvhost::ModuleLibrary> loaded =
      qvhost::ModuleLibrary::load(qvtest::defaultModulePath(), &error);
  if (!loaded) {
    std::fprintf(stderr, "cannot fuzz: %s\n", error.c_str());
    std::abort();
  }
  return *loaded;
}

}  // namespace qvfuzz
