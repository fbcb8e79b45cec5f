// libFuzzer target: the dispatcher, the event entry and the process entry of live instances,
// driven by operation sequences that the input spells (any opcode, index, value, pointer word
// and event record; a valid record wherever the interface reads an address), and held against
// the reference model. A crash, a sanitizer report or a difference from the model ends the run
// with the operations printed in the form that QV_MODEL_REPLAY reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzed_module.h"
#include "tools/hostlib/hosting/module_library.h"
#include "verification/model/fp_setting.h"
#include "verification/model/sequence_runner.h"
#include "verification/model/sequence_shrinker.h"

namespace {

// Enough for long stretches without making one input slow.
constexpr int32_t kMostOperations = 400;

const qvhost::ModuleLibrary* library = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  library = &qvfuzz::loadFuzzedModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qvmodel::Sequence sequence = qvmodel::sequenceFromBytes(data, size, kMostOperations);
  qvmodel::SequenceOptions options;
  // The last byte picks the host's floating-point setting, as seeds do for the sequence tester.
  options.fp = qvmodel::fpSettingForSeed(size > 0 ? data[size - 1] : 0u);
  qvmodel::SequenceResult result = qvmodel::runSequence(*library, sequence, options);
  if (result.failed) {
    // Shrunk here, in this process: should a candidate crash, libFuzzer keeps the whole input.
    const qvmodel::Sequence shrunk = qvmodel::shrinkSequence(
        [&](const qvmodel::Sequence& candidate) {
          return qvmodel::runSequence(*library, candidate, options);
        },
        sequence, &result);
    std::fprintf(stderr,
                 "module and model differ at #%d (%s): %s\nhost floating point %s; shrunk to "
                 "(QV_MODEL_REPLAY reads these lines):\n%s",
                 result.failedAt, result.kind.c_str(), result.message.c_str(),
                 options.fp.describe().c_str(), qvmodel::formatSequence(shrunk).c_str());
    std::abort();
  }
  return 0;
}
