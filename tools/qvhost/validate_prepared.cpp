/*
 * Turns runs of a module into verdicts and makes the reference render that checks compare against.
 * The preparation reads the layout first, because the stimulus and the run are built from it, and
 * stops at the first failure. A comparison reports a run's faults before it looks at samples, so a
 * faulty run is not passed off as a mere difference.
 */
#include "tools/qvhost/validate_prepared.h"

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

CheckOutcome pass(const std::string& detail) { return {true, detail}; }
CheckOutcome fail(const std::string& detail) { return {false, detail}; }

CheckOutcome fromFaults(const RunResult& result, const std::string& context) {
  if (result.faults.empty()) return pass(context);
  std::string detail = context + ": " + result.faults[0];
  // Three faults read as the first one followed by "(+2 more)".
  if (result.faults.size() > 1) detail += " (+" + std::to_string(result.faults.size() - 1) + " more)";
  return fail(detail);
}

CheckOutcome compareWithReference(const ModuleLibrary& library, const PinLayout& layout,
                                  const Stimulus& stimulus, const RunResult& reference,
                                  const RunOptions& options, const std::string& what) {
  const RunResult run = runStimulus(library, layout, stimulus, options);
  if (!run.faults.empty()) return fromFaults(run, what);
  const int64_t at = firstDifference(run.output, reference.output);
  // Negative means equal; 0 is already a difference.
  if (at >= 0) {
    return fail(what + ": sample " + std::to_string(at) + " is " +
                sampleText(run.output[static_cast<size_t>(at)]) + ", the reference " +
                sampleText(reference.output[static_cast<size_t>(at)]));
  }
  return pass("");
}

Prepared prepare(const ModuleLibrary& library, uint32_t seed) {
  Prepared prepared;
  prepared.layout = readPinLayout(library);
  if (!prepared.layout.problem.empty()) {
    prepared.problem = fail(prepared.layout.problem);
    return prepared;
  }
  prepared.stimulus = ordinaryStimulus(prepared.layout, kStimulusFrames, seed);
  prepared.reference = runStimulus(library, prepared.layout, prepared.stimulus, RunOptions{});
  if (!prepared.reference.faults.empty()) {
    prepared.problem = fromFaults(prepared.reference, "reference run (block size 1024)");
    return prepared;
  }
  // Set last, so each early return leaves it false.
  prepared.ready = true;
  return prepared;
}

}  // namespace qvhost
