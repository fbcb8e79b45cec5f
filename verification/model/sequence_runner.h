// Drives the real module and the reference model side by side through a sequence and stops at
// the first difference: a host call, an answer, a sample, a record word or the floating-point
// control state. isolated_run.h runs the same in a child process, sequence_shrinker.h makes a
// failing sequence short.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/hosting/fp_control_state.h"
#include "tools/hostlib/hosting/module_library.h"
#include "verification/model/operations.h"
#include "verification/model/reference_model.h"

namespace qvmodel {

struct SequenceOptions {
  ModelFault fault = ModelFault::kNone;
  qvhost::FpControlState fp = qvhost::FpControlState::now();
  // Where an isolated run leaves the index of the operation in progress, for a crash report.
  volatile int32_t* progress = nullptr;
  // How long an isolated run may take before it counts as hung and is killed.
  int timeoutMs = 120000;
};

struct SequenceResult {
  bool failed = false;
  int32_t failedAt = -1;  // index of the first operation that differed
  std::string kind;       // what differed: "calls", "samples", "answer", "crash", ...
  std::string message;
};

// In this process: a crash ends the program.
SequenceResult runSequence(const qvhost::ModuleLibrary& library, const Sequence& sequence,
                           const SequenceOptions& options);

}  // namespace qvmodel
