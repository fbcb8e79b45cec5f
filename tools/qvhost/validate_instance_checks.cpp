// validate's checks of the description and of instances: making, pins, opcodes, the process
// slot, open and close, no callback, many at once.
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


// Presets both records before the calls, so a field the module leaves alone still holds a known
// value afterwards. Index 0 has to answer 1 and fill the record; the index after it has to answer
// 0 and leave the texts alone.
CheckOutcome checkDescription(const ModuleLibrary& library, uint32_t) {
  ModuleDescription description;
  std::memset(&description, 0, sizeof description);
  // A mark the module has to overwrite. The zero left by memset could be a real layer version, so
  // it could not show whether the field was written; a module that reports -1 itself fails as
  // well.
  description.layerVersion = -1;
  if (library.getModuleProperties()(SE_MODULE_INDEX, &description) != 1) {
    return fail("getModuleProperties(0) does not answer 1");
  }
  if (description.name == nullptr || description.name[0] == '\0') return fail("the name is empty");
  if (description.id == nullptr || description.id[0] == '\0') return fail("the identifier is empty");
  if (description.about == nullptr) return fail("no credit text");
  // strlen needs the null tests above to come first. The limits do not count the terminator: a
  // name of 255 characters passes and one of 256 fails.
  if (std::strlen(description.name) > 255 || std::strlen(description.about) > 1023) return fail("a text is unreasonably long");
  if (description.layerVersion == -1) return fail("layerVersion not written");
  ModuleDescription other;
  std::memset(&other, 0, sizeof other);
  if (library.getModuleProperties()(SE_MODULE_INDEX + 1, &other) != 0) return fail("getModuleProperties(1) describes a module");
  // Answering 0 is not enough: the three pointers must still be the nulls that memset put there.
  if (other.name != nullptr || other.id != nullptr || other.about != nullptr) return fail("getModuleProperties(1) wrote the texts");
  return pass(std::string("\"") + description.name + "\", layer version " + std::to_string(description.layerVersion));
}

// Tries the two refusals first, one with a wrong index and one with a wrong type, and then makes
// two instances side by side. The stray calls are kept for the whole class, not for one host, so
// they are cleared first; otherwise calls left by an earlier check would count against makeModule
// at the end.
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
  // Only the pointer's value matters: it is handed in and later compared with the record's
  // hostHandle, and this check never reads through it.
  void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(0x1234));
  std::unique_ptr<HostedInstance> a = host.create(true, handle);
  std::unique_ptr<HostedInstance> b = host.create(true, handle);
  if (!a || !b) return fail("makeModule(0, 1) answered null");
  // Both instances are alive at this point, so equal addresses mean shared storage and not memory
  // reused after a release.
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

// Reads the declarations once through readPinLayout and then again from an instance made here, so
// whatever depends on the instance shows up as a difference. The layout's own problem is reported
// last, which lets the messages that name a pin come first.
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
    // Looks only at earlier pins, so each pair is compared once: pin 3 against 0, 1 and 2. Null
    // addresses are exempt, so several pins may go without a variable.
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
      // The first comparison fails as soon as the variable addresses differ, which is allowed.
      // With the address copied over, a remaining difference lies in some other field, such as the
      // name or the direction.
      if (std::memcmp(&again, &pin, sizeof pin) != 0) return fail(which + " is described differently by a second instance");
    }
  }
  // With 5 declarations this asks for 5, the first past the end, and for -1. A module that tests
  // only the upper bound would be caught by the second.
  for (int32_t past : {static_cast<int32_t>(layout.declarations.size()), -1}) {
    PinDescription untouched;
    // A pattern and not zeros, so that a module which clears the record before refusing is noticed
    // too.
    std::memset(&untouched, 0xA5, sizeof untouched);
    PinDescription copy = untouched;
    if (instance->describePin(past, &copy)) return fail("declaration " + std::to_string(past) + " is described");
    if (std::memcmp(&copy, &untouched, sizeof copy) != 0) return fail("describing declaration " + std::to_string(past) + " wrote the record");
  }
  if (!layout.problem.empty()) return fail(layout.problem);
  return pass(std::to_string(layout.declarations.size()) + " pins, " + std::to_string(layout.inputs.size()) +
              " audio in, " + std::to_string(layout.outputs.size()) + " audio out");
}

// The instance is never opened, so the opcodes meet it in its freshly made state. The arguments 1
// and 2 are not zero, so a handler that merely hands one of them back fails. Host calls are looked
// at once after the whole list, so the message names the call but not the opcode behind it.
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

// Opens the instance before asking for the descriptor and compares the slot with processEntry as
// it stands after open, since open may exchange that entry. The pin count has to be set before
// open, while the host can still answer with it.
CheckOutcome checkProcessSlot(const ModuleLibrary& library, uint32_t) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  instance->answers.pinCount = readPinLayout(library).pinCount;
  instance->open();
  // The descriptor's address travels in the 32-bit answer of dispatch, so the cast gives back a
  // usable pointer only where pointers fit in 32 bits.
  const auto* descriptor = reinterpret_cast<const ProcessSlotDescriptor*>(
      static_cast<intptr_t>(instance->dispatch(OP_PROCESS_SLOT)));
  // The descriptor is optional, so null passes, and it has to be tested before the fields are
  // read.
  if (descriptor == nullptr) return pass("no process slot descriptor (optional)");
  if (descriptor->slot == nullptr) return fail("the descriptor names no slot");
  if (descriptor->slotSize != static_cast<int32_t>(sizeof(ProcessSlot))) return fail("the descriptor's slot size is " + std::to_string(descriptor->slotSize));
  // Its first and last words are constants of the interface, which a host may test.
  if (descriptor->kind != PROCESS_SLOT_DESCRIPTOR_KIND) {
    return fail("the descriptor's word 0 is " + std::to_string(descriptor->kind) + ", not " +
                std::to_string(PROCESS_SLOT_DESCRIPTOR_KIND));
  }
  if (descriptor->tag != PROCESS_SLOT_DESCRIPTOR_TAG) {
    return fail("the descriptor's word 3 is " + std::to_string(descriptor->tag) + ", not " +
                std::to_string(PROCESS_SLOT_DESCRIPTOR_TAG));
  }
  if (descriptor->slot->function != instance->processEntry()) return fail("the slot's function is not processEntry");
  return pass("slot matches processEntry");
}

// Runs in two parts: 200 instances that process nothing, then 50 whole runs that must repeat one
// output. The stray calls are cleared after prepare, so that only calls from the bare cycles are
// counted.
CheckOutcome checkOpenClose(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  RecordingHost::clearStrayCalls();
  RecordingHost host(library);
  for (int32_t cycle = 0; cycle < 200; ++cycle) {
    std::unique_ptr<HostedInstance> instance = host.create();
    if (!instance) return fail("makeModule answered null in cycle " + std::to_string(cycle));
    if (cycle % 2 == 0) {  // half of them are closed without ever being opened
      instance->answers.pinCount = p.layout.pinCount;
      instance->attachAudioBuffers(64);
      // Taken before open, so that checkHostCalls can be told whether open exchanged the process
      // entry.
      const ProcessFunction entry = instance->processEntry();
      instance->open();
      RunResult calls;
      checkHostCalls(instance->calls(), "open", p.layout, instance->processEntry() != entry, 0, &calls);
      if (!calls.faults.empty()) return fail(calls.faults[0]);
    }
    if (instance->close() != 1) return fail("OP_CLOSE did not answer 1 in cycle " + std::to_string(cycle));
  }
  // Looked at after all the cycles, when every instance has been destroyed, so a call that arrives
  // late, even during a later cycle, is still found.
  if (!RecordingHost::strayCalls().empty()) return fail("host call after close: " + describeHostCall(RecordingHost::strayCalls()[0]));
  // Open and close around processing, many times over.
  Stimulus shortStimulus = ordinaryStimulus(p.layout, 2048, seed);
  const RunResult first = runStimulus(library, p.layout, shortStimulus, RunOptions{});
  for (int32_t cycle = 0; cycle < 50; ++cycle) {
    const RunResult again = runStimulus(library, p.layout, shortStimulus, RunOptions{});
    if (!again.faults.empty()) return fromFaults(again, "cycle " + std::to_string(cycle));
    // A negative result means no difference, so 0, a difference in the very first sample, must
    // count as a failure. State carried from one life to the next would show here.
    if (firstDifference(again.output, first.output) >= 0) return fail("cycle " + std::to_string(cycle) + " rendered differently");
  }
  return pass("200 bare cycles, 50 with processing");
}

// Most of the proof is that the calls come back at all: beyond that, only a null instance or a
// wrong answer to close can fail the check. The second block is there to process again after the
// module has taken a status event.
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

// Renders 128 instances block by block in turn, each on material of its own, and then renders some
// of them again alone. Data shared between instances would mix their signals and show as a
// difference from the lone run.
CheckOutcome checkManyInstances(const ModuleLibrary& library, uint32_t seed) {
  const Prepared p = prepare(library, seed);
  if (!p.ready) return p.problem;
  constexpr int32_t kInstances = 128;
  RenderEngine::Settings settings;
  settings.instances = kInstances;
  settings.blockSize = 512;
  settings.statusEvents = false;
  std::string error;
  std::unique_ptr<RenderEngine> engine = RenderEngine::create(library, settings, &error);
  if (!engine) return fail(error);
  std::vector<Stimulus> stimuli;
  // The seeds run from seed + 1 to seed + 128, so no two instances get the same one. With equal
  // material, an instance that used its neighbour's state could still give the right output.
  for (int32_t i = 0; i < kInstances; ++i) stimuli.push_back(ordinaryStimulus(p.layout, 4096, seed + 1 + static_cast<uint32_t>(i)));
  std::vector<std::vector<float>> outputs(kInstances);
  // 4096 frames are exactly 8 blocks of 512. The loop has no shorter last block, so the length
  // must stay a multiple of the block size.
  for (int32_t position = 0; position < 4096; position += 512) {
    for (int32_t i = 0; i < kInstances; ++i) {
      for (size_t k = 0; k < p.layout.inputs.size(); ++k) {
        std::memcpy(engine->input(i, static_cast<int32_t>(k)), stimuli[static_cast<size_t>(i)].inputs[k].data() + position, 512 * sizeof(float));
      }
    }
    engine->runBlock(512);
    for (int32_t i = 0; i < kInstances; ++i) {
      // Copied out after each block, before the next one is rendered; after 8 blocks each vector
      // holds the 4096 samples of output 0.
      outputs[static_cast<size_t>(i)].insert(outputs[static_cast<size_t>(i)].end(), engine->output(i, 0), engine->output(i, 0) + 512);
    }
  }
  // Takes instances 0, 17, 34 and so on up to 119, eight in all, which spreads the lone runs over
  // the whole range without repeating all 128.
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

}  // namespace

// The check functions are local to this file, so this table is the only way to reach them.
std::vector<ValidationCheck> instanceChecks() {
  return {
      {"description", "getModuleProperties fills name, id, credit and layer version; only for 0", checkDescription, nullptr, false},
      {"make-module", "makeModule makes well-formed records for 0/1 only, without host calls", checkMakeModule, nullptr, false},
      {"pins", "pin declarations are sane, repeatable and end cleanly", checkPins, nullptr, false},
      {"unknown-opcodes", "opcodes without meaning answer 0 and call nothing", checkUnknownOpcodes, nullptr, false},
      {"process-slot", "OP_PROCESS_SLOT names the slot of processEntry", checkProcessSlot, nullptr, false},
      {"open-close", "open and close cycles, with and without processing", checkOpenClose},
      {"no-callback", "an instance without a callback opens, processes and closes", checkNoCallback},
      {"many-instances", "128 instances at once behave as if alone", checkManyInstances},
  };
}

}  // namespace qvhost
