// validate's checks of processing: a careful host's run, block sizes, offsets, sample rates,
// in place, special values, repeatability.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/hosting/render_engine.h"
#include "tools/hostlib/hosting/sample_bits.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_prepared.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

namespace {


// Does no run of its own: the reference run inside prepare records the faults, so being ready is
// already the verdict.
CheckOutcome checkBasicProcessing(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  return pass("every block written, nothing outside it, inputs unchanged, output finite");
}

CheckOutcome checkBlockSizes(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  // Most of these sizes do not divide the 40000 frames: 16384 goes in twice and leaves 7232, and
  // 17 leaves 16. The size 1024 is the reference's own and so a plain repeat.
  for (int32_t size : {1, 10, 17, 256, 1024, 1536, 2027, 4096, 16384}) {
    RunOptions options;
    options.blockSize = size;
    const CheckOutcome outcome = compareWithReference(library, p.layout, p.stimulus, p.reference, options,
                                                      "block size " + std::to_string(size));
    if (!outcome.passed) return outcome;
  }
  return pass("1 10 17 256 1024 1536 2027 4096 16384: identical to block size 1024");
}

CheckOutcome checkRandomBlockSizes(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  // Seeded from the check's seed, which the messages print, so that a failing series of sizes can
  // be drawn again.
  std::mt19937 random(seed);
  RunOptions options;
  // Equal to the upper end of the draw below, so no call is larger than the block size; the two
  // must be changed together.
  options.blockSize = 4096;
  std::uniform_int_distribution<int32_t> size(1, 4096);
  for (int i = 0; i < 64; ++i) options.callSizes.push_back(size(random));
  options.callSizes.push_back(0);  // an empty call among them
  const CheckOutcome outcome = compareWithReference(library, p.layout, p.stimulus, p.reference, options,
                                                    "random calls (seed " + std::to_string(seed) + ")");
  if (!outcome.passed) return outcome;
  return pass("64 random sizes from 1 to 4096 and 0 (seed " + std::to_string(seed) + ")");
}

CheckOutcome checkOffsets(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  for (int32_t offset : {0, 1, 3, 16, 100, 1000}) {
    RunOptions options;
    options.offset = offset;
    // Full, partial, empty and full calls follow each other at each offset. Offset 0 goes through
    // the same series, so a failure there points to the call sizes and not to the offset.
    options.callSizes = {1024, 333, 0, 1024};
    const CheckOutcome outcome = compareWithReference(library, p.layout, p.stimulus, p.reference, options,
                                                      "offset " + std::to_string(offset));
    if (!outcome.passed) return outcome;
  }
  return pass("offsets 0 1 3 16 100 1000: only the block written, identical output");
}

// The output may rightly depend on the rate, so the reference is of no use here. Each rate is run
// twice and the two outputs are compared with each other.
CheckOutcome checkSampleRates(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  const float rates[] = {8000.0f,  11025.0f,  16000.0f,  22050.0f,  32000.0f,  44100.0f,
                         44123.45f, 47999.99f, 48000.0f,  88200.0f,  96000.0f, 176400.0f,
                         192000.0f, 352800.0f, 384000.0f, 705600.0f, 768000.0f};
  for (float rate : rates) {
    RunOptions options;
    options.sampleRate = rate;
    // An exact comparison is right here, because both sides are the same float constant.
    options.openBeforeRate = rate == 44123.45f;  // once the other way round: rate after open
    const RunResult first = runStimulus(library, p.layout, p.stimulus, options);
    char what[48];
    // %g keeps six significant digits, so 47999.99 is shown as 48000 in a message.
    std::snprintf(what, sizeof what, "%g Hz", static_cast<double>(rate));
    if (!first.faults.empty()) return fromFaults(first, what);
    const RunResult second = runStimulus(library, p.layout, p.stimulus, options);
    if (firstDifference(first.output, second.output) >= 0) return fail(std::string(what) + ": two runs differ");
  }
  return pass("17 rates from 8000 to 768000 Hz, fractional ones included");
}

// Each input takes its turn at sharing the output's buffer, because the order of reading and
// writing matters for each one. A module that writes its output before it reads input 1 would pass
// with input 0 and fail with input 1.
CheckOutcome checkInPlace(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  for (size_t k = 0; k < p.layout.inputs.size(); ++k) {
    RunOptions options;
    options.outputIntoInput = static_cast<int32_t>(k);
    const CheckOutcome outcome = compareWithReference(library, p.layout, p.stimulus, p.reference, options,
                                                      "output buffer = input " + std::to_string(k) + "'s");
    if (!outcome.passed) return outcome;
  }
  return pass("output into each input's buffer: identical output");
}

CheckOutcome checkSpecialValues(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  // A copy, so that the prepared stimulus stays as the reference run saw it.
  Stimulus special = p.stimulus;
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.0f, -0.0f,
                          std::numeric_limits<float>::denorm_min(), -1e-40f, 1e-30f,
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e30f};
  std::vector<float>& first = special.inputs[0];
  // Every seventh sample is replaced, and the 11 values go round in turn: sample 0 becomes NaN,
  // sample 7 infinity, and sample 77 NaN again. The six ordinary samples in between show how the
  // module goes on after each special one.
  for (size_t i = 0; i < first.size(); i += 7) first[i] = values[(i / 7) % (sizeof values / sizeof values[0])];
  const RunResult run = runStimulus(library, p.layout, special, RunOptions{});
  if (!run.faults.empty()) return fromFaults(run, "special values on input 0");
  // The material is no longer that of the reference, so a second run over the same values serves
  // as the yardstick.
  const RunResult again = runStimulus(library, p.layout, special, RunOptions{});
  if (firstDifference(run.output, again.output) >= 0) return fail("two runs over special values differ");
  return pass("NaN, infinities, zeros of both signs, denormals, extremes: non-finite output only where called for");
}

// One more run is enough, since prepare has already made the first. Values left uninitialised, or
// state that outlives an instance, would be likely to show as a difference.
CheckOutcome checkRepeatable(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  const RunResult again = runStimulus(library, p.layout, p.stimulus, RunOptions{});
  if (firstDifference(again.output, p.reference.output) >= 0) return fail("a second instance rendered differently");
  return pass("a second instance renders bit for bit the same");
}

}  // namespace

// Rows name functions local to this file, so a new check runs only once it has a row here.
std::vector<ValidationCheck> processingChecks() {
  return {
      {"basic-processing", "sentinel output, guards, unchanged inputs, finite output", checkBasicProcessing},
      {"block-sizes", "block sizes 1 to 16384 give identical output", checkBlockSizes},
      {"random-block-sizes", "random call sizes give identical output", checkRandomBlockSizes},
      {"offsets", "buffer offsets write only their block", checkOffsets},
      {"sample-rates", "sample rates 8000 to 768000, fractional included", checkSampleRates},
      {"in-place", "output buffer identical to an input buffer", checkInPlace},
      {"special-values", "NaN/inf output only where the input calls for it", checkSpecialValues},
      {"repeatable", "repeated runs are bit-identical", checkRepeatable},
  };
}

}  // namespace qvhost
