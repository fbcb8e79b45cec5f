// Drives the real module and the reference model side by side through a sequence and stops at
// the first difference: a host call, an answer, a sample, a record word, the floating-point
// control state, or (in an isolated run) a crash or a leak. Failing sequences shrink to a short
// one that still fails the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/model/operations.h"
#include "tests/model/reference_model.h"
#include "tools/hostlib/fp_control_state.h"
#include "tools/hostlib/module_library.h"

namespace qvmodel {

// The floating-point control state that the host runs a sequence with: the host's own most of
// the time, now and then flush-to-zero, denormals-are-zero, a directed rounding mode or a short
// x87 precision; exceptions stay masked. The model computes under the same state, so rounding
// and flushing modes apply to both sides alike.
qvhost::FpControlState fpSettingForSeed(uint32_t seed);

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
// In a child process on Linux, so that a crash, a sanitizer report or a leak is a result too
// (`quiet` silences the child's own reports). Elsewhere the same as runSequence.
SequenceResult runIsolated(const qvhost::ModuleLibrary& library, const Sequence& sequence,
                      const SequenceOptions& options, bool quiet);

// The shortest subsequence found that fails with the same kind of difference, its result in
// `result`. Tries at most `budget` candidate runs.
Sequence shrinkSequence(const std::function<SequenceResult(const Sequence&)>& run, Sequence sequence,
                        SequenceResult* result, int32_t budget = 3000);

}  // namespace qvmodel
