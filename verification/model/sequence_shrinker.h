// Shrinking a failing sequence: chunks removed while the same kind of failure stays, then every
// field that can be zero made zero.
#pragma once

#include <cstdint>
#include <functional>

#include "verification/model/sequence_runner.h"

namespace qvmodel {

// The shortest subsequence found that fails with the same kind of difference, its result in
// `result`. Tries at most `budget` candidate runs.
Sequence shrinkSequence(const std::function<SequenceResult(const Sequence&)>& run, Sequence sequence,
                        SequenceResult* result, int32_t budget = 3000);

}  // namespace qvmodel
