// validate's checks of stream status and sleep over a stimulus of streaming, held and zero
// stretches.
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


// Stretches of streaming, held and zero input, at different places on each input.
Stimulus statusStimulus(const PinLayout& layout, uint32_t seed) {
  // The lengths of each list below must add up to 28100, the frame count, because runWithStatus
  // reads every input that far.
  struct Stretch {
    int kind;  // 0 noise, 1 hold the ordinary value, 2 zero, 3 hold another value
    int32_t length;
  };
  // The two lists overlap so that the inputs are sometimes steady together and sometimes not:
  // samples 3000 to 7999 are constant on both, while at 8000 the first input goes to zero and the
  // others start to stream.
  const std::vector<Stretch> first = {{0, 3000}, {1, 5000}, {2, 5000}, {0, 2000}, {3, 6000}, {0, 3000}, {2, 4100}};
  const std::vector<Stretch> other = {{1, 8000}, {0, 3000}, {3, 6000}, {0, 2000}, {1, 9100}};
  Stimulus ordinary = ordinaryStimulus(layout, 28100, seed);
  Stimulus stimulus;
  stimulus.frames = 28100;
  for (size_t k = 0; k < layout.inputs.size(); ++k) {
    const std::vector<float>& source = ordinary.inputs[k];
    std::vector<float> signal;
    for (const Stretch& stretch : k == 0 ? first : other) {
      // The start of the stretch picks the held value, so a hold repeats one sample exactly. The
      // fifth stretch of the first input starts at 15000 and holds half of source[15000].
      const size_t at = signal.size();
      for (int32_t i = 0; i < stretch.length; ++i) {
        const float value = stretch.kind == 0 ? source[at + static_cast<size_t>(i)]
                            : stretch.kind == 1 ? source[at]
                            : stretch.kind == 2 ? 0.0f
                                                : source[at] * 0.5f;
        signal.push_back(value);
      }
    }
    stimulus.inputs.push_back(std::move(signal));
  }
  return stimulus;
}

// `faults` serves only for its fault list; the audio goes into the outer `output`, and the
// RunResult's own stays empty. `slept` counts blocks, not samples.
struct StatusRun {
  std::vector<float> output;
  RunResult faults;
  int64_t slept = 0;
};

// Renders the stimulus through a RenderEngine and checks what the module claims against what it
// does: sleep requests against the input samples, steady output against the output samples. If no
// engine can be made, the error becomes the only fault and the output is empty.
StatusRun runWithStatus(const ModuleLibrary& library, const PinLayout& layout, const Stimulus& stimulus,
                        bool statusEvents, bool honourSleep, int32_t blockSize) {
  StatusRun run;
  RenderEngine::Settings settings;
  settings.blockSize = blockSize;
  settings.statusEvents = statusEvents;
  settings.honourSleep = honourSleep;
  settings.keepCalls = true;
  std::string error;
  RecordingHost::clearStrayCalls();
  std::unique_ptr<RenderEngine> engine = RenderEngine::create(library, settings, &error);
  if (!engine) {
    run.faults.fault(error);
    return run;
  }
  const int32_t outputPin = layout.pinIndex[static_cast<size_t>(layout.outputs[0])];
  // The claim outlives the block it was made in: later blocks must keep the claimed value until
  // the module reports another status.
  bool claimedConstant = false;
  float claimedValue = 0.0f;
  for (int32_t position = 0; position < stimulus.frames; position += blockSize) {
    const int32_t frames = stimulus.frames - position < blockSize ? stimulus.frames - position : blockSize;
    bool anyStreams = false;
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      const float* source = stimulus.inputs[k].data() + position;
      std::memcpy(engine->input(0, static_cast<int32_t>(k)), source, static_cast<size_t>(frames) * sizeof(float));
      // An input streams if any sample differs in its bits from the first of this block. A step
      // that falls exactly between two blocks therefore leaves both steady, while one inside a
      // block makes that block stream.
      for (int32_t i = 1; i < frames && !anyStreams; ++i) anyStreams = std::memcmp(&source[i], &source[0], sizeof(float)) != 0;
    }
    HostedInstance& hosted = engine->instance(0);
    const ProcessFunction entry = hosted.processEntry();
    engine->runBlock(frames);
    const std::vector<HostCall> calls = hosted.takeCalls();
    checkHostCalls(calls, "a block with status events", layout, hosted.processEntry() != entry, position, &run.faults);
    const std::string at = " at sample " + std::to_string(position);
    for (const HostCall& call : calls) {
      if (call.opcode == HOST_SLEEP && anyStreams) run.faults.fault("asked to sleep while an input streams" + at);
      // Any status below PIN_STATUS_STREAMING claims a steady output, and the last report in a
      // block wins. The value claimed is the first output sample of that same block, so the whole
      // block has to match it already.
      if (call.opcode == HOST_PIN_STATUS && call.index == outputPin) {
        claimedConstant = call.value < PIN_STATUS_STREAMING;
        claimedValue = engine->output(0, 0)[0];
      }
    }
    const float* out = engine->output(0, 0);
    for (int32_t i = 0; i < frames && claimedConstant; ++i) {
      if (std::memcmp(&out[i], &claimedValue, sizeof(float)) != 0 && !(std::isnan(out[i]) && std::isnan(claimedValue))) {
        run.faults.fault("output reported steady, but it changes at sample " + std::to_string(position + i));
        // Dropping the claim ends the loop and keeps one broken claim from giving a fault for
        // every later sample.
        claimedConstant = false;
      }
    }
    run.output.insert(run.output.end(), out, out + frames);
  }
  // The count has to be read while the engine exists. The engine then goes before the stray calls
  // are read, so that calls made during its destruction are included.
  run.slept = engine->stats().blocksSlept;
  engine.reset();
  for (const HostCall& stray : RecordingHost::strayCalls()) run.faults.fault("host call for a dead record: " + describeHostCall(stray));
  return run;
}

// The run without status events is the reference: events tell the module only what the samples
// already show, so they must not alter a single bit of the audio, NaN payloads aside.
CheckOutcome checkStatusEvents(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  const Stimulus stimulus = statusStimulus(p.layout, seed);
  // The stretch lengths are multiples of 100, so at block size 100 every change falls on a block
  // boundary. At 256 the changes fall inside blocks: sample 3000 lies in the block that starts at
  // 2816.
  for (int32_t blockSize : {256, 100}) {
    const StatusRun streaming = runWithStatus(library, p.layout, stimulus, false, false, blockSize);
    if (!streaming.faults.faults.empty()) return fromFaults(streaming.faults, "streaming-only run");
    const StatusRun withEvents = runWithStatus(library, p.layout, stimulus, true, false, blockSize);
    if (!withEvents.faults.faults.empty()) return fromFaults(withEvents.faults, "block size " + std::to_string(blockSize));
    const int64_t at = firstDifference(withEvents.output, streaming.output);
    if (at >= 0) return fail("with status events, sample " + std::to_string(at) + " differs from the streaming-only run");
  }
  return pass("steady, zero, one-change and streaming inputs: expected calls, truthful output status, same audio");
}

// Both runs send status events and differ only in whether sleep is honoured, so a difference in
// the output comes from the blocks that were slept through.
CheckOutcome checkSleep(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  const Stimulus stimulus = statusStimulus(p.layout, seed);
  const StatusRun awake = runWithStatus(library, p.layout, stimulus, true, false, 256);
  const StatusRun sleeping = runWithStatus(library, p.layout, stimulus, true, true, 256);
  if (!sleeping.faults.faults.empty()) return fromFaults(sleeping.faults, "with sleep honoured");
  const int64_t at = firstDifference(sleeping.output, awake.output);
  if (at >= 0) {
    return fail("with sleep honoured, sample " + std::to_string(at) + " is " +
                sampleText(sleeping.output[static_cast<size_t>(at)]) + " instead of " +
                sampleText(awake.output[static_cast<size_t>(at)]));
  }
  // The total is rounded up to count the short last block: 28100 samples make 109 full blocks of
  // 256 and one of 196, so 110.
  return pass(std::to_string(sleeping.slept) + " of " + std::to_string((stimulus.frames + 255) / 256) +
              " blocks slept; output as if never asleep");
}

}  // namespace

std::vector<ValidationCheck> sleepChecks() {
  return {
      {"status-events", "status event sequences: expected calls, truthful status, same audio", checkStatusEvents},
      {"sleep", "sleep requests honoured without changing the output", checkSleep},
  };
}

}  // namespace qvhost
