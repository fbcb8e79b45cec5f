#include "verification/model/sequence_shrinker.h"

#include <algorithm>
#include <vector>

namespace qvmodel {

Sequence shrinkSequence(const std::function<SequenceResult(const Sequence&)>& run, Sequence sequence,
                        SequenceResult* result, int32_t budget) {
  auto truncate = [](Sequence& candidate, const SequenceResult& outcome) {
    if (outcome.failedAt >= 0 && outcome.failedAt + 1 < static_cast<int32_t>(candidate.size())) {
      candidate.resize(static_cast<size_t>(outcome.failedAt) + 1);
    }
  };
  truncate(sequence, *result);
  // Remove chunks, from halves down to single operations, while the same kind of failure stays.
  size_t chunk = sequence.size() / 2;
  while (chunk >= 1 && budget > 0) {
    bool removed = false;
    for (size_t start = 0; start < sequence.size() && budget > 0;) {
      Sequence candidate(sequence.begin(), sequence.begin() + static_cast<ptrdiff_t>(start));
      const size_t end = std::min(sequence.size(), start + chunk);
      candidate.insert(candidate.end(), sequence.begin() + static_cast<ptrdiff_t>(end),
                       sequence.end());
      --budget;
      SequenceResult outcome = run(candidate);
      if (outcome.failed && outcome.kind == result->kind) {
        truncate(candidate, outcome);
        sequence = candidate;
        *result = outcome;
        removed = true;
      } else {
        start += chunk;
      }
    }
    if (!removed) chunk /= 2;
  }
  // Then plainer values: every field that can be 0 without losing the failure becomes 0.
  for (size_t i = 0; i < sequence.size() && budget > 0; ++i) {
    // Each variant zeroes one field of the operation as it stands, so a kept variant keeps the
    // fields zeroed before it.
    const size_t fields = plainerVariants(sequence[i]).size();
    for (size_t tried = 0, skip = 0; tried < fields && budget > 0; ++tried, --budget) {
      const std::vector<Op> variants = plainerVariants(sequence[i]);
      if (skip >= variants.size()) break;
      Sequence candidate = sequence;
      candidate[i] = variants[skip];
      SequenceResult outcome = run(candidate);
      if (outcome.failed && outcome.kind == result->kind &&
          outcome.failedAt == static_cast<int32_t>(sequence.size()) - 1) {
        sequence = candidate;
        *result = outcome;
      } else {
        ++skip;  // this field stays; the next one is tried
      }
    }
  }
  return sequence;
}

}  // namespace qvmodel
