// What validate's checks of one instance share: their verdicts, the comparison of a run with
// the reference run, and the reference material most of them start from.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/pin_layout.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

// Frames of the ordinary stimulus.
constexpr int32_t kStimulusFrames = 40000;

CheckOutcome pass(const std::string& detail);
CheckOutcome fail(const std::string& detail);
// Passes with `context` when the run saw no fault, else fails with the first and their count.
CheckOutcome fromFaults(const RunResult& result, const std::string& context);
// Runs `options` against the reference run (block size 1024, offset 0) and compares.
CheckOutcome compareWithReference(const ModuleLibrary& library, const PinLayout& layout,
                                  const Stimulus& stimulus, const RunResult& reference,
                                  const RunOptions& options, const std::string& what);

struct Prepared {
  PinLayout layout;
  Stimulus stimulus;
  RunResult reference;
  bool ready = false;
  CheckOutcome problem;
};
// The layout, the ordinary stimulus and the reference run that most checks start from; `ready`
// false, with the failure in `problem`, when they fail.
Prepared prepare(const ModuleLibrary& library, uint32_t seed);

}  // namespace qvhost
