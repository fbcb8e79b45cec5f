// The checks of qvhost validate, each named, each answering pass or fail with one line of detail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/module_library.h"

namespace qvhost {

struct CheckOutcome {
  bool passed = true;
  std::string detail;
};

struct ValidationCheck {
  const char* name;
  const char* summary;
  CheckOutcome (*run)(const ModuleLibrary& library, uint32_t seed);
};

const std::vector<ValidationCheck>& validationChecks();

}  // namespace qvhost
