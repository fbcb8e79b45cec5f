/*
 * Drives one module instance through a stimulus block by block and turns what it does wrong into
 * lines of text in a RunResult. runStimulus makes the instance, writes the addresses of guarded
 * buffers into its pins, opens it, announces the inputs as streaming, processes the blocks and
 * closes it, in that order. After the open, each status event and each block it hands the recorded
 * host calls to checkHostCalls, with whether processEntry changed meanwhile; both add to one fault
 * list. The comparison functions stand apart and find the first position at which two call lists
 * or two renders part.
 */
#include "tools/qvhost/validate_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

namespace {

constexpr size_t kFaultsKept = 4;
// Inputs this close to the float range may overflow any arithmetic: a non-finite output there is
// called for by the input, like one for an infinite or NaN input.
constexpr float kMayOverflow = 1e36f;

}  // namespace

// The list never grows past five entries: four faults in full, then "and more" for the fifth, and
// later ones are dropped. A module that fails in every block so cannot flood the report.
void RunResult::fault(const std::string& what) {
  if (faults.size() < kFaultsKept) faults.push_back(what);
  else if (faults.size() == kFaultsKept) faults.push_back("and more");
}

// When one list is the start of the other, the answer is the shorter length: lists of 3 and 5
// calls that agree in the first 3 give 3. callAt then says "no call" for the shorter list.
int64_t firstDifferentCall(const std::vector<HostCall>& a, const std::vector<HostCall>& b) {
  const size_t shared = std::min(a.size(), b.size());
  for (size_t i = 0; i < shared; ++i) {
    if (a[i].opcode != b[i].opcode || a[i].index != b[i].index || a[i].value != b[i].value ||
        a[i].ptrWord() != b[i].ptrWord()) {
      return static_cast<int64_t>(i);
    }
  }
  return a.size() != b.size() ? static_cast<int64_t>(shared) : -1;
}

std::string callAt(const std::vector<HostCall>& calls, int64_t i) {
  return i >= 0 && static_cast<size_t>(i) < calls.size() ? describeHostCall(calls[static_cast<size_t>(i)])
                                                         : std::string("no call");
}

int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<int64_t>(a.size() < b.size() ? a.size() : b.size());
  // Bits are compared rather than values, so 0.0 and -0.0 count as different although == would
  // call them equal.
  for (size_t i = 0; i < a.size(); ++i) {
    // Any NaN matches any NaN: their payloads are the module's own business.
    if (floatBits(a[i]) != floatBits(b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// One generator serves the inputs in layout order, so the same layout, length and seed give the
// same stimulus again, which lets separate runs be compared.
Stimulus ordinaryStimulus(const PinLayout& layout, int32_t frames, uint32_t seed) {
  Stimulus stimulus;
  stimulus.frames = frames;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (size_t k = 0; k < layout.inputs.size(); ++k) {
    const PinDescription& pin = layout.declarations[static_cast<size_t>(layout.inputs[k])];
    const double fallback = pin.defaultText != nullptr ? std::strtod(pin.defaultText, nullptr) : 0.0;
    std::vector<float> signal(static_cast<size_t>(frames));
    for (float& sample : signal) {
      // Noise lies between -1.5 and 1.5. Otherwise the exponent runs from -1 to 3, so a default of
      // 100 gives values from 10 up to 100000. A pin without default text has fallback 0 and gets
      // noise.
      if (k == 0 || fallback == 0.0 || !std::isfinite(fallback)) {
        sample = static_cast<float>((unit(random) * 2.0 - 1.0) * 1.5);
      } else {
        // Four decades around the default, with its sign.
        sample = static_cast<float>(fallback * std::pow(10.0, unit(random) * 4.0 - 1.0));
      }
    }
    stimulus.inputs.push_back(std::move(signal));
  }
  return stimulus;
}

// Faults are added to `result` and nothing already there is cleared, so one result can gather
// several phases. A sleep request passes in any phase here, because judging it takes the input
// samples, which only the callers have.
void checkHostCalls(const std::vector<HostCall>& calls, const char* phase, const PinLayout& layout,
                    bool entryChanged, int32_t clock, RunResult* result) {
  const std::string during = std::string(" during ") + phase;
  bool noticed = false;
  for (const HostCall& call : calls) {
    switch (call.opcode) {
      case HOST_SAMPLE_CLOCK:
      case HOST_SLEEP:
        break;
      case HOST_PROCESS_CHANGED:
        noticed = true;
        break;
      case HOST_PIN_COUNT:
      case HOST_PIN_BUFFER:
        // The phase is compared as text, so any name other than "open" makes these two opcodes a
        // fault. A buffer request with a bad index outside open yields two faults.
        if (std::strcmp(phase, "open") != 0) result->fault(describeHostCall(call) + during + " (only at open)");
        if (call.opcode == HOST_PIN_BUFFER && (call.index < 0 || call.index >= layout.pinCount)) {
          result->fault(describeHostCall(call) + during + " names no pin");
        }
        break;
      case HOST_PIN_BLOCK_START:
        if (call.index < 0 || call.index >= layout.pinCount) result->fault(describeHostCall(call) + during + " names no pin");
        break;
      case HOST_PIN_STATUS:
        if (!layout.isOutputPin(call.index)) result->fault(describeHostCall(call) + during + " reports a pin that is no output");
        // A status must carry the clock of the call it was made in: 0 during open and the events
        // before the first block, then the block's start position.
        if (call.ptrWord() != clock) {
          result->fault(describeHostCall(call) + during + " stamped with clock " +
                        std::to_string(call.ptrWord()) + ", not the current " + std::to_string(clock));
        }
        break;
      default:
        result->fault(describeHostCall(call) + during + ": not a host opcode");
    }
  }
  // The notice and the change must come together. A host that keeps the old entry would go on
  // calling it after an unannounced change, so either one without the other is a fault.
  if (entryChanged && !noticed) {
    result->fault(std::string("processEntry changed") + during + " without HOST_PROCESS_CHANGED");
  }
  if (noticed && !entryChanged) {
    result->fault(std::string("HOST_PROCESS_CHANGED") + during + ", but processEntry did not change");
  }
}

// The layout needs at least one output, and the stimulus one signal of at least `frames` samples
// for each layout input. Block and call sizes must be positive, since a size of 0 would never
// advance the position.
RunResult runStimulus(const ModuleLibrary& library, const PinLayout& layout,
                      const Stimulus& stimulus, const RunOptions& options) {
  RunResult result;
  // Stray calls are kept outside the instance, so those left by an earlier run must go first or
  // they would be blamed on this module.
  RecordingHost::clearStrayCalls();
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) {
    result.fault("makeModule answered null");
    return result;
  }
  // The buffers must hold the largest call after the offset: an offset of 16 with calls of 64 and
  // a block size of 1024 gives a span of 1040 samples.
  int32_t largest = options.blockSize;
  for (int32_t size : options.callSizes) largest = size > largest ? size : largest;
  const int32_t span = options.offset + largest;

  // Host-owned buffers with guards, their addresses written through the declared members.
  std::vector<std::unique_ptr<GuardedBuffer>> inputs;
  for (int32_t declaration : layout.inputs) {
    inputs.push_back(std::make_unique<GuardedBuffer>(span));
    instance->writePinVariable(declaration, inputs.back()->data());
  }
  std::unique_ptr<GuardedBuffer> ownOutput = std::make_unique<GuardedBuffer>(span);
  const bool inPlace = options.outputIntoInput >= 0;
  GuardedBuffer& output = inPlace ? *inputs[static_cast<size_t>(options.outputIntoInput)] : *ownOutput;
  instance->writePinVariable(layout.outputs[0], output.data());
  for (size_t o = 1; o < layout.outputs.size(); ++o) {
    instance->writePinVariable(layout.outputs[o], ownOutput->data());
  }

  instance->answers.pinCount = layout.pinCount;
  if (!options.openBeforeRate) {
    instance->setSampleRate(options.sampleRate);
    instance->setBlockSize(options.blockSize);
  }
  // The entry is read right before each call into the module, so that a change is charged to the
  // call that made it.
  ProcessFunction entry = instance->processEntry();
  instance->open();
  checkHostCalls(instance->takeCalls(), "open", layout, instance->processEntry() != entry, 0, &result);
  if (options.openBeforeRate) {
    instance->setSampleRate(options.sampleRate);
    instance->setBlockSize(options.blockSize);
  }
  // The inputs stream: the host says so before the first block.
  for (int32_t declaration : layout.inputs) {
    entry = instance->processEntry();
    instance->sendPinStatus(layout.pinIndex[static_cast<size_t>(declaration)], PIN_STATUS_STREAMING);
    checkHostCalls(instance->takeCalls(), "event", layout, instance->processEntry() != entry, 0, &result);
  }

  std::vector<std::vector<float>> before(inputs.size());
  size_t call = 0;
  for (int32_t position = 0; position < stimulus.frames;) {
    // Sizes 64, 1 and 100 put blocks at 0, 64, 65 and 165, then start over. The last block is cut
    // to the samples that remain.
    int32_t frames = options.callSizes.empty() ? options.blockSize
                                               : options.callSizes[call++ % options.callSizes.size()];
    if (frames > stimulus.frames - position) frames = stimulus.frames - position;
    for (size_t k = 0; k < inputs.size(); ++k) {
      inputs[k]->fill(GuardedBuffer::sentinel());
      std::memcpy(inputs[k]->data() + options.offset, stimulus.inputs[k].data() + position,
                  static_cast<size_t>(frames) * sizeof(float));
      // The copy is taken before processing and covers the whole span, so a write to an input
      // outside the block shows as well.
      before[k].assign(inputs[k]->data(), inputs[k]->data() + span);
    }
    // In place, the output buffer already holds this block's input, and filling it would destroy
    // that input.
    if (!inPlace) output.fill(GuardedBuffer::sentinel());
    // The clock belongs to the first sample processed, the block start to element 0 of the buffer:
    // position 1024 with offset 16 gives clock 1024 and block start 1008.
    instance->answers.sampleClock = position;
    for (int32_t pin = 0; pin < layout.pinCount; ++pin) instance->answers.blockStart[pin] = position - options.offset;

    entry = instance->processEntry();
    instance->process(options.offset, frames);
    const std::vector<HostCall> calls = instance->takeCalls();
    checkHostCalls(calls, "process", layout, instance->processEntry() != entry, position, &result);

    const std::string at = " in the block at " + std::to_string(position) + " (" + std::to_string(frames) + " samples)";
    // Every input streams, as the host said before the first block: a host that honoured a sleep
    // request now would hold an output that goes on changing.
    for (const HostCall& made : calls) {
      if (made.opcode == HOST_SLEEP) {
        result.fault("asked to sleep while every input streams" + at);
        break;
      }
    }
    for (size_t k = 0; k < inputs.size(); ++k) {
      if (!inputs[k]->guardsIntact()) result.fault("a guard sample around input " + std::to_string(k) + " was written" + at);
      // This input is also the output, so its samples are expected to change; its guards were
      // still checked above.
      if (inPlace && static_cast<int32_t>(k) == options.outputIntoInput) continue;
      if (firstDifference(before[k], std::vector<float>(inputs[k]->data(), inputs[k]->data() + span)) >= 0) {
        result.fault("input buffer " + std::to_string(k) + " was changed" + at);
      }
    }
    if (!output.guardsIntact()) result.fault("a guard sample around the output was written" + at);
    for (int32_t i = 0; i < span; ++i) {
      const float value = output.data()[i];
      const bool inside = i >= options.offset && i < options.offset + frames;
      if (inside && GuardedBuffer::isSentinel(value)) {
        result.fault("output sample " + std::to_string(position + i - options.offset) + " not written" + at);
        break;
      }
      if (!inside && !inPlace && !GuardedBuffer::isSentinel(value)) {
        result.fault("output buffer element " + std::to_string(i) + " outside the block was written" + at);
        break;
      }
    }
    // Only the inputs at the same position excuse a non-finite output. One that stays NaN after
    // its inputs have become finite again is a fault. Sentinels are left to the loop above.
    for (int32_t i = 0; i < frames; ++i) {
      const float value = output.data()[options.offset + i];
      bool ordinaryInputs = true;
      for (const auto& signal : stimulus.inputs) {
        const float x = signal[static_cast<size_t>(position + i)];
        ordinaryInputs = ordinaryInputs && std::isfinite(x) && std::fabs(x) < kMayOverflow;
      }
      if (ordinaryInputs && !std::isfinite(value) && !GuardedBuffer::isSentinel(value)) {
        result.fault("output sample " + std::to_string(position + i) + " is " + sampleText(value) +
                     " for finite inputs");
        break;
      }
    }
    result.output.insert(result.output.end(), output.data() + options.offset,
                         output.data() + options.offset + frames);
    position += frames;
  }
  const int32_t closed = instance->close();
  if (closed != 1) result.fault("OP_CLOSE answered " + std::to_string(closed) + ", not 1");
  for (const HostCall& stray : RecordingHost::strayCalls()) {
    result.fault("host call for a record that no live instance owns: " + describeHostCall(stray));
  }
  return result;
}

}  // namespace qvhost
