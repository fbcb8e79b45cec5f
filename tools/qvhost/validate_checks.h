// The checks of qvhost validate, each named, each answering pass or fail with one line of detail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_library.h"

namespace qvhost {

struct CheckOutcome {
  bool passed = true;
  std::string detail;
  bool warning = false;  // passed, with something that a host's user should know: the detail says what
  // The module crashed or hung in a block or an event: every later check that processes would
  // wait for the same end.
  bool endedInProcessing = false;
};

struct ValidationCheck {
  const char* name;
  const char* summary;
  CheckOutcome (*run)(const ModuleLibrary& library, uint32_t seed);
  // A check of the file alone, run instead of `run` before the module is loaded, in the
  // validating process: no code of the module runs.
  CheckOutcome (*runOnFile)(const std::string& path) = nullptr;
  // Whether the check calls the process or event entry; one that only describes, makes, opens
  // and closes still runs after the module ended in processing.
  bool processes = true;
};

const std::vector<ValidationCheck>& validationChecks();
// The check of that name; null if there is none.
const ValidationCheck* findValidationCheck(const std::string& name);
// Runs one check on a loaded module; an exception out of it is its failure.
CheckOutcome runValidationCheck(const ValidationCheck& check, const ModuleLibrary& library, uint32_t seed);

// The checks of each group, each group in a file of its own.
std::vector<ValidationCheck> fileChecks();
std::vector<ValidationCheck> instanceChecks();
std::vector<ValidationCheck> pinCountChecks();
std::vector<ValidationCheck> apartChecks();
std::vector<ValidationCheck> conventionChecks();
std::vector<ValidationCheck> processingChecks();
std::vector<ValidationCheck> sleepChecks();
std::vector<ValidationCheck> recordChecks();
std::vector<ValidationCheck> fpChecks();
std::vector<ValidationCheck> memoryChecks();
std::vector<ValidationCheck> silenceChecks();
std::vector<ValidationCheck> eventChecks();
std::vector<ValidationCheck> bufferChecks();
std::vector<ValidationCheck> statusChecks();
std::vector<ValidationCheck> countChecks();
std::vector<ValidationCheck> denormalChecks();

}  // namespace qvhost
