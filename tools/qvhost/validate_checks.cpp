// The registry of validate's checks, in the order they run: the file first, then each group.
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

const std::vector<ValidationCheck>& validationChecks() {
  // Built once, on the first call, and kept for the life of the process, so the pointers that
  // findValidationCheck hands out stay valid.
  static const std::vector<ValidationCheck> checks = [] {
    std::vector<ValidationCheck> all;
    // The order here is the order of the resulting list.
    for (auto group : {fileChecks, instanceChecks, pinCountChecks, apartChecks, conventionChecks, processingChecks,
                       sleepChecks, recordChecks, fpChecks, memoryChecks, silenceChecks, eventChecks,
                       bufferChecks, statusChecks, countChecks, denormalChecks}) {
      for (const ValidationCheck& check : group()) all.push_back(check);
    }
    return all;
  }();
  return checks;
}

const ValidationCheck* findValidationCheck(const std::string& name) {
  for (const ValidationCheck& check : validationChecks()) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

CheckOutcome runValidationCheck(const ValidationCheck& check, const ModuleLibrary& library, uint32_t seed) {
  try {
    // runOnFile takes precedence: the file check leaves run null, and only its path is used.
    return check.runOnFile != nullptr ? check.runOnFile(library.path()) : check.run(library, seed);
  } catch (const std::exception& failure) {
    // Only exceptions derived from std::exception become a failed outcome; anything else thrown
    // passes through to the caller.
    return CheckOutcome{false, std::string("the check stopped: ") + failure.what()};
  }
}

}  // namespace qvhost
