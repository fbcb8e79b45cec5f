#include "tools/qvhost/validate_checks.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "tools/hostlib/recording_host.h"
#include "tools/hostlib/render_engine.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

namespace {

constexpr int32_t kStimulusFrames = 40000;

CheckOutcome pass(const std::string& detail) { return {true, detail}; }
CheckOutcome fail(const std::string& detail) { return {false, detail}; }

CheckOutcome fromFaults(const RunResult& result, const std::string& context) {
  if (result.faults.empty()) return pass(context);
  std::string detail = context + ": " + result.faults[0];
  if (result.faults.size() > 1) detail += " (+" + std::to_string(result.faults.size() - 1) + " more)";
  return fail(detail);
}

// Runs `options` against the reference run (block size 1024, offset 0) and compares.
CheckOutcome compareWithReference(const ModuleLibrary& library, const PinLayout& layout,
                                  const Stimulus& stimulus, const RunResult& reference,
                                  const RunOptions& options, const std::string& what) {
  const RunResult run = runStimulus(library, layout, stimulus, options);
  if (!run.faults.empty()) return fromFaults(run, what);
  const int64_t at = firstDifference(run.output, reference.output);
  if (at >= 0) {
    return fail(what + ": sample " + std::to_string(at) + " is " +
                sampleText(run.output[static_cast<size_t>(at)]) + ", the reference " +
                sampleText(reference.output[static_cast<size_t>(at)]));
  }
  return pass("");
}

struct Prepared {
  PinLayout layout;
  Stimulus stimulus;
  RunResult reference;
};

// The layout, the ordinary stimulus and the reference run; `problem` set when they fail.
bool prepare(const ModuleLibrary& library, uint32_t seed, Prepared* prepared, CheckOutcome* problem) {
  prepared->layout = readPinLayout(library);
  if (!prepared->layout.problem.empty()) {
    *problem = fail(prepared->layout.problem);
    return false;
  }
  prepared->stimulus = ordinaryStimulus(prepared->layout, kStimulusFrames, seed);
  prepared->reference = runStimulus(library, prepared->layout, prepared->stimulus, RunOptions{});
  if (!prepared->reference.faults.empty()) {
    *problem = fromFaults(prepared->reference, "reference run (block size 1024)");
    return false;
  }
  return true;
}

#define QV_PREPARE()                                        \
  Prepared p;                                               \
  CheckOutcome problem;                                     \
  if (!prepare(library, seed, &p, &problem)) return problem

// ---- Description and instances ----

CheckOutcome checkDescription(const ModuleLibrary& library, uint32_t) {
  ModuleDescription description;
  std::memset(&description, 0, sizeof description);
  description.layerVersion = -1;
  if (library.getModuleProperties()(SE_MODULE_INDEX, &description) != 1) {
    return fail("getModuleProperties(0) does not answer 1");
  }
  if (description.name == nullptr || description.name[0] == '\0') return fail("the name is empty");
  if (description.id == nullptr || description.id[0] == '\0') return fail("the identifier is empty");
  if (description.about == nullptr) return fail("no credit text");
  if (std::strlen(description.name) > 255 || std::strlen(description.about) > 1023) return fail("a text is unreasonably long");
  if (description.layerVersion == -1) return fail("layerVersion not written");
  ModuleDescription other;
  std::memset(&other, 0, sizeof other);
  if (library.getModuleProperties()(SE_MODULE_INDEX + 1, &other) != 0) return fail("getModuleProperties(1) describes a module");
  if (other.name != nullptr || other.id != nullptr || other.about != nullptr) return fail("getModuleProperties(1) wrote the texts");
  return pass(std::string("\"") + description.name + "\", layer version " + std::to_string(description.layerVersion));
}

CheckOutcome checkMakeModule(const ModuleLibrary& library, uint32_t) {
  RecordingHost::clearStrayCalls();
  MakeModuleFunction make = library.makeModule();
  if (make(SE_MODULE_INDEX + 1, SE_MODULE_TYPE_PROCESSOR, &RecordingHost::callback, nullptr) != nullptr) {
    return fail("makeModule(1, 1) made an object");
  }
  if (make(SE_MODULE_INDEX, SE_MODULE_TYPE_PROCESSOR + 1, &RecordingHost::callback, nullptr) != nullptr) {
    return fail("makeModule(0, 2) made an object");
  }
  RecordingHost host(library);
  void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(0x1234));
  std::unique_ptr<HostedInstance> a = host.create(true, handle);
  std::unique_ptr<HostedInstance> b = host.create(true, handle);
  if (!a || !b) return fail("makeModule(0, 1) answered null");
  if (a->record() == b->record() || a->object() == b->object()) return fail("two instances share a record");
  const HostModuleRecord& r = *a->record();
  if (r.magic != HOST_MODULE_RECORD_MAGIC) return fail("the record's magic is wrong");
  if (r.recordVersion != HOST_MODULE_RECORD_VERSION) return fail("the record's version is wrong");
  if (r.hostHandle != handle) return fail("the record does not keep the host handle");
  if (r.object == nullptr || r.dispatchEntry == nullptr || r.processEntry == nullptr || r.eventEntry == nullptr) {
    return fail("the record has a null entry or object");
  }
  if (!RecordingHost::strayCalls().empty() || !a->calls().empty()) return fail("makeModule called the host");
  return pass("records well formed, one per instance");
}

CheckOutcome checkPins(const ModuleLibrary& library, uint32_t) {
  const PinLayout layout = readPinLayout(library);
  if (layout.declarations.empty()) return fail("declares no pins");
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return fail("makeModule answered null");
  for (size_t d = 0; d < layout.declarations.size(); ++d) {
    const PinDescription& pin = layout.declarations[d];
    const std::string which = "pin " + std::to_string(d);
    if (pin.name == nullptr || pin.name[0] == '\0') return fail(which + " has no name");
    if (pin.direction != PIN_IN && pin.direction != PIN_OUT) return fail(which + " has direction " + std::to_string(pin.direction));
    for (size_t e = 0; e < d; ++e) {
      if (pin.variableAddress != nullptr && pin.variableAddress == layout.declarations[e].variableAddress) {
        return fail(which + " shares its variable with pin " + std::to_string(e));
      }
    }
    PinDescription again{};
    instance->describePin(static_cast<int32_t>(d), &again);
    if (std::memcmp(&again, &pin, sizeof pin) != 0) {
      // The variables of another instance differ; everything else must not.
      again.variableAddress = pin.variableAddress;
      if (std::memcmp(&again, &pin, sizeof pin) != 0) return fail(which + " is described differently by a second instance");
    }
  }
  for (int32_t past : {static_cast<int32_t>(layout.declarations.size()), -1}) {
    PinDescription untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    PinDescription copy = untouched;
    if (instance->describePin(past, &copy)) return fail("declaration " + std::to_string(past) + " is described");
    if (std::memcmp(&copy, &untouched, sizeof copy) != 0) return fail("describing declaration " + std::to_string(past) + " wrote the record");
  }
  if (!layout.problem.empty()) return fail(layout.problem);
  return pass(std::to_string(layout.declarations.size()) + " pins, " + std::to_string(layout.inputs.size()) +
              " audio in, " + std::to_string(layout.outputs.size()) + " audio out");
}

CheckOutcome checkUnknownOpcodes(const ModuleLibrary& library, uint32_t) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 99, 1000, -1, std::numeric_limits<int32_t>::min()}) {
    const int32_t answer = instance->dispatch(opcode, 1, 2, nullptr, 0.0f);
    if (answer != 0) return fail("opcode " + std::to_string(opcode) + " answered " + std::to_string(answer));
  }
  if (!instance->calls().empty()) return fail("an unknown opcode called the host: " + describeHostCall(instance->calls()[0]));
  instance.reset();
  return pass("answered 0 without host calls");
}

CheckOutcome checkProcessSlot(const ModuleLibrary& library, uint32_t) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  instance->answers.pinCount = readPinLayout(library).pinCount;
  instance->open();
  const auto* descriptor = reinterpret_cast<const ProcessSlotDescriptor*>(
      static_cast<intptr_t>(instance->dispatch(OP_PROCESS_SLOT)));
  if (descriptor == nullptr) return pass("no process slot descriptor (optional)");
  if (descriptor->slot == nullptr) return fail("the descriptor names no slot");
  if (descriptor->slotSize != static_cast<int32_t>(sizeof(ProcessSlot))) return fail("the descriptor's slot size is " + std::to_string(descriptor->slotSize));
  if (descriptor->slot->function != instance->processEntry()) return fail("the slot's function is not processEntry");
  return pass("slot matches processEntry");
}

CheckOutcome checkOpenClose(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  RecordingHost::clearStrayCalls();
  RecordingHost host(library);
  for (int32_t cycle = 0; cycle < 200; ++cycle) {
    std::unique_ptr<HostedInstance> instance = host.create();
    if (!instance) return fail("makeModule answered null in cycle " + std::to_string(cycle));
    if (cycle % 2 == 0) {  // half of them are closed without ever being opened
      instance->answers.pinCount = p.layout.pinCount;
      instance->attachAudioBuffers(64);
      const ProcessFunction entry = instance->processEntry();
      instance->open();
      RunResult calls;
      checkHostCalls(instance->calls(), "open", p.layout, instance->processEntry() != entry, 0, &calls);
      if (!calls.faults.empty()) return fail(calls.faults[0]);
    }
    if (instance->close() != 1) return fail("OP_CLOSE did not answer 1 in cycle " + std::to_string(cycle));
  }
  if (!RecordingHost::strayCalls().empty()) return fail("host call after close: " + describeHostCall(RecordingHost::strayCalls()[0]));
  // Open and close around processing, many times over.
  Stimulus shortStimulus = ordinaryStimulus(p.layout, 2048, seed);
  const RunResult first = runStimulus(library, p.layout, shortStimulus, RunOptions{});
  for (int32_t cycle = 0; cycle < 50; ++cycle) {
    const RunResult again = runStimulus(library, p.layout, shortStimulus, RunOptions{});
    if (!again.faults.empty()) return fromFaults(again, "cycle " + std::to_string(cycle));
    if (firstDifference(again.output, first.output) >= 0) return fail("cycle " + std::to_string(cycle) + " rendered differently");
  }
  return pass("200 bare cycles, 50 with processing");
}

CheckOutcome checkNoCallback(const ModuleLibrary& library, uint32_t) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create(false);
  if (!instance) return fail("makeModule answered null without a callback");
  instance->attachAudioBuffers(256);
  instance->open();
  instance->process(0, 256);
  instance->sendPinStatus(0, PIN_STATUS_STEADY);
  instance->process(0, 256);
  if (instance->close() != 1) return fail("OP_CLOSE did not answer 1");
  return pass("opened, processed and closed without a callback");
}

CheckOutcome checkManyInstances(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  constexpr int32_t kInstances = 128;
  RenderEngine::Settings settings;
  settings.instances = kInstances;
  settings.blockSize = 512;
  settings.statusEvents = false;
  std::string error;
  std::unique_ptr<RenderEngine> engine = RenderEngine::create(library, settings, &error);
  if (!engine) return fail(error);
  std::vector<Stimulus> stimuli;
  for (int32_t i = 0; i < kInstances; ++i) stimuli.push_back(ordinaryStimulus(p.layout, 4096, seed + 1 + static_cast<uint32_t>(i)));
  std::vector<std::vector<float>> outputs(kInstances);
  for (int32_t position = 0; position < 4096; position += 512) {
    for (int32_t i = 0; i < kInstances; ++i) {
      for (size_t k = 0; k < p.layout.inputs.size(); ++k) {
        std::memcpy(engine->input(i, static_cast<int32_t>(k)), stimuli[static_cast<size_t>(i)].inputs[k].data() + position, 512 * sizeof(float));
      }
    }
    engine->runBlock(512);
    for (int32_t i = 0; i < kInstances; ++i) {
      outputs[static_cast<size_t>(i)].insert(outputs[static_cast<size_t>(i)].end(), engine->output(i, 0), engine->output(i, 0) + 512);
    }
  }
  for (int32_t i = 0; i < kInstances; i += 17) {
    RunOptions alone;
    alone.blockSize = 512;
    const RunResult single = runStimulus(library, p.layout, stimuli[static_cast<size_t>(i)], alone);
    if (!single.faults.empty()) return fromFaults(single, "instance " + std::to_string(i) + " alone");
    if (firstDifference(single.output, outputs[static_cast<size_t>(i)]) >= 0) {
      return fail("instance " + std::to_string(i) + " of " + std::to_string(kInstances) + " differs from a lone instance");
    }
  }
  return pass(std::to_string(kInstances) + " instances at once, each as if alone");
}

// ---- Processing ----

CheckOutcome checkBasicProcessing(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  return pass("every block written, nothing outside it, inputs unchanged, output finite");
}

CheckOutcome checkBlockSizes(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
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
  QV_PREPARE();
  std::mt19937 random(seed);
  RunOptions options;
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
  QV_PREPARE();
  for (int32_t offset : {0, 1, 3, 16, 100, 1000}) {
    RunOptions options;
    options.offset = offset;
    options.callSizes = {1024, 333, 0, 1024};
    const CheckOutcome outcome = compareWithReference(library, p.layout, p.stimulus, p.reference, options,
                                                      "offset " + std::to_string(offset));
    if (!outcome.passed) return outcome;
  }
  return pass("offsets 0 1 3 16 100 1000: only the block written, identical output");
}

CheckOutcome checkSampleRates(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  const float rates[] = {8000.0f,  11025.0f,  16000.0f,  22050.0f,  32000.0f,  44100.0f,
                         44123.45f, 47999.99f, 48000.0f,  88200.0f,  96000.0f, 176400.0f,
                         192000.0f, 352800.0f, 384000.0f, 705600.0f, 768000.0f};
  for (float rate : rates) {
    RunOptions options;
    options.sampleRate = rate;
    options.openBeforeRate = rate == 44123.45f;  // once the other way round: rate after open
    const RunResult first = runStimulus(library, p.layout, p.stimulus, options);
    char what[48];
    std::snprintf(what, sizeof what, "%g Hz", static_cast<double>(rate));
    if (!first.faults.empty()) return fromFaults(first, what);
    const RunResult second = runStimulus(library, p.layout, p.stimulus, options);
    if (firstDifference(first.output, second.output) >= 0) return fail(std::string(what) + ": two runs differ");
  }
  return pass("17 rates from 8000 to 768000 Hz, fractional ones included");
}

CheckOutcome checkInPlace(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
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
  QV_PREPARE();
  Stimulus special = p.stimulus;
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.0f, -0.0f,
                          std::numeric_limits<float>::denorm_min(), -1e-40f, 1e-30f,
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e30f};
  std::vector<float>& first = special.inputs[0];
  for (size_t i = 0; i < first.size(); i += 7) first[i] = values[(i / 7) % (sizeof values / sizeof values[0])];
  const RunResult run = runStimulus(library, p.layout, special, RunOptions{});
  if (!run.faults.empty()) return fromFaults(run, "special values on input 0");
  const RunResult again = runStimulus(library, p.layout, special, RunOptions{});
  if (firstDifference(run.output, again.output) >= 0) return fail("two runs over special values differ");
  return pass("NaN, infinities, zeros of both signs, denormals, extremes: non-finite output only where called for");
}

CheckOutcome checkRepeatable(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  const RunResult again = runStimulus(library, p.layout, p.stimulus, RunOptions{});
  if (firstDifference(again.output, p.reference.output) >= 0) return fail("a second instance rendered differently");
  return pass("a second instance renders bit for bit the same");
}

// ---- Stream status and sleep ----

// Stretches of streaming, held and zero input, at different places on each input.
Stimulus statusStimulus(const PinLayout& layout, uint32_t seed) {
  struct Stretch {
    int kind;  // 0 noise, 1 hold the ordinary value, 2 zero, 3 hold another value
    int32_t length;
  };
  const std::vector<Stretch> first = {{0, 3000}, {1, 5000}, {2, 5000}, {0, 2000}, {3, 6000}, {0, 3000}, {2, 4100}};
  const std::vector<Stretch> other = {{1, 8000}, {0, 3000}, {3, 6000}, {0, 2000}, {1, 9100}};
  Stimulus ordinary = ordinaryStimulus(layout, 28100, seed);
  Stimulus stimulus;
  stimulus.frames = 28100;
  for (size_t k = 0; k < layout.inputs.size(); ++k) {
    const std::vector<float>& source = ordinary.inputs[k];
    std::vector<float> signal;
    for (const Stretch& stretch : k == 0 ? first : other) {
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

struct StatusRun {
  std::vector<float> output;
  RunResult faults;
  int64_t slept = 0;
};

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
  bool claimedConstant = false;
  float claimedValue = 0.0f;
  for (int32_t position = 0; position < stimulus.frames; position += blockSize) {
    const int32_t frames = stimulus.frames - position < blockSize ? stimulus.frames - position : blockSize;
    bool anyStreams = false;
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      const float* source = stimulus.inputs[k].data() + position;
      std::memcpy(engine->input(0, static_cast<int32_t>(k)), source, static_cast<size_t>(frames) * sizeof(float));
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
      if (call.opcode == HOST_PIN_STATUS && call.index == outputPin) {
        claimedConstant = call.value < PIN_STATUS_STREAMING;
        claimedValue = engine->output(0, 0)[0];
      }
    }
    const float* out = engine->output(0, 0);
    for (int32_t i = 0; i < frames && claimedConstant; ++i) {
      if (std::memcmp(&out[i], &claimedValue, sizeof(float)) != 0 && !(std::isnan(out[i]) && std::isnan(claimedValue))) {
        run.faults.fault("output reported steady, but it changes at sample " + std::to_string(position + i));
        claimedConstant = false;
      }
    }
    run.output.insert(run.output.end(), out, out + frames);
  }
  run.slept = engine->stats().blocksSlept;
  engine.reset();
  for (const HostCall& stray : RecordingHost::strayCalls()) run.faults.fault("host call for a dead record: " + describeHostCall(stray));
  return run;
}

CheckOutcome checkStatusEvents(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
  const Stimulus stimulus = statusStimulus(p.layout, seed);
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

CheckOutcome checkSleep(const ModuleLibrary& library, uint32_t seed) {
  QV_PREPARE();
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
  return pass(std::to_string(sleeping.slept) + " of " + std::to_string((stimulus.frames + 255) / 256) +
              " blocks slept; output as if never asleep");
}

}  // namespace

namespace {

std::vector<ValidationCheck> baseChecks() {
  return {
      {"description", "getModuleProperties fills name, id, credit and layer version; only for 0", checkDescription},
      {"make-module", "makeModule makes well-formed records for 0/1 only, without host calls", checkMakeModule},
      {"pins", "pin declarations are sane, repeatable and end cleanly", checkPins},
      {"unknown-opcodes", "opcodes without meaning answer 0 and call nothing", checkUnknownOpcodes},
      {"process-slot", "OP_PROCESS_SLOT names the slot of processEntry", checkProcessSlot},
      {"open-close", "open and close cycles, with and without processing", checkOpenClose},
      {"no-callback", "an instance without a callback opens, processes and closes", checkNoCallback},
      {"many-instances", "128 instances at once behave as if alone", checkManyInstances},
      {"basic-processing", "sentinel output, guards, unchanged inputs, finite output", checkBasicProcessing},
      {"block-sizes", "block sizes 1 to 16384 give identical output", checkBlockSizes},
      {"random-block-sizes", "random call sizes give identical output", checkRandomBlockSizes},
      {"offsets", "buffer offsets write only their block", checkOffsets},
      {"sample-rates", "sample rates 8000 to 768000, fractional included", checkSampleRates},
      {"in-place", "output buffer identical to an input buffer", checkInPlace},
      {"special-values", "NaN/inf output only where the input calls for it", checkSpecialValues},
      {"repeatable", "repeated runs are bit-identical", checkRepeatable},
      {"status-events", "status event sequences: expected calls, truthful status, same audio", checkStatusEvents},
      {"sleep", "sleep requests honoured without changing the output", checkSleep},
  };
}

}  // namespace

const std::vector<ValidationCheck>& validationChecks() {
  static const std::vector<ValidationCheck> checks = [] {
    std::vector<ValidationCheck> all = fileChecks();
    for (const ValidationCheck& check : baseChecks()) all.push_back(check);
    for (auto group : {recordChecks, fpChecks, memoryChecks, silenceChecks, eventChecks, bufferChecks,
                       statusChecks, countChecks, denormalChecks}) {
      for (const ValidationCheck& check : group()) all.push_back(check);
    }
    return all;
  }();
  return checks;
}

}  // namespace qvhost
