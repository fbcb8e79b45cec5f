// A sequence run in a child process, so that a crash, a hang, a sanitizer's report or a leak is
// a result rather than the end of the test program.
#pragma once

#include "verification/model/sequence_runner.h"

namespace qvmodel {

// In a child process on Linux, so that a crash, a sanitizer report or a leak is a result too
// (`quiet` silences the child's own reports). Elsewhere the same as runSequence.
SequenceResult runIsolated(const qvhost::ModuleLibrary& library, const Sequence& sequence,
                           const SequenceOptions& options, bool quiet);

}  // namespace qvmodel
