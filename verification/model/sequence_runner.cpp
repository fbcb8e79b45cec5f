/*
 * Plays a sequence of operations against the loaded module and the reference model, and turns the
 * first disagreement into a SequenceResult. runSequence hands each operation to Runner::step,
 * which gets the model's expectation first, carries the operation out on the real instance through
 * execute, and then compares host calls, pool buffers and module records. While the module runs,
 * its host calls reach Runner::enter, which notes floating-point faults and copies the pool at a
 * sleep request; step looks at both once the entry has returned. The comparisons run in a fixed
 * order, since the later ones build on the earlier ones.
 */
#include "verification/model/sequence_runner.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/fp_control.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/hosting/sample_bits.h"
#include "verification/model/reference_transfer.h"

namespace qvmodel {

namespace {

using qvhost::FpControlState;
using qvhost::GuardedBuffer;
using qvhost::HostCall;
using qvhost::HostedInstance;
using qvhost::sampleText;

// A difference found while running one operation.
struct Difference {
  // Copied unchanged into SequenceResult::kind; the values used here are "answer", "record",
  // "calls", "samples", "state" and "fp".
  std::string kind;
  std::string message;
};

constexpr uint32_t kPattern = 0x5A5A0000u;  // what the host puts into records before a call

// Prints at least eight digits, so 0x5A5A0003 comes out as "0x5A5A0003" and a zero word keeps its
// full width in a difference message.
std::string hex(uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// What it learns from the module, functions_ and descriptor_, is shared by all slots and lasts for
// one sequence, so a second instance is held to what the first one showed.
class Runner : public qvhost::CallbackObserver {
 public:
  Runner(const qvhost::ModuleLibrary& library, const SequenceOptions& options)
      : library_(library), host_(library), model_(options.fault), options_(options) {
    // The first comparison covers the whole pool, including buffers that no operation has touched,
    // so the contents must be defined from the start and equal to the model's.
    for (int32_t b = 0; b < kPoolBuffers; ++b) {
      pool_.push_back(std::make_unique<GuardedBuffer>(kBufferFrames));
      pool_.back()->fill(0.0f);
    }
    // The list of stray calls is static and outlives a run; leftovers from an earlier sequence
    // would be reported against the first operation of this one.
    qvhost::RecordingHost::clearStrayCalls();
  }

  // Finds work only when a difference ended the run with instances still open. After a finish
  // without a difference the slots are already empty. The answers are dropped here, because the
  // result has been settled by then.
  ~Runner() override {
    for (Slot& slot : slots_) {
      if (slot.instance) checkedClose(slot);
    }
  }

  // Empty when the module did what the model says.
  std::optional<Difference> step(const Op& op) {
    // The model moves first, because execute reads its state from after the operation: kAssign,
    // for one, takes the new pin targets from the model. A skipped operation is not executed, but
    // the comparisons still run and so demand that nothing has changed.
    const Expectation expected = model_.apply(op);
    if (!expected.skipped) {
      if (auto difference = execute(op, expected)) return difference;
    }
    // Faults seen in enter or entry are only stored at that point and surface here. A difference
    // that execute returned takes precedence over them.
    if (fpFault_) return fpFault_;
    if (auto difference = compareCalls(expected)) return difference;
    if (auto difference = compareBuffers()) return difference;
    // Must follow compareCalls: only after the call lists have matched is it certain that an
    // expected HOST_SLEEP was really made in this operation, and that the snapshot is not left
    // over from an earlier one.
    if (auto difference = compareSleepSnapshot(expected)) return difference;
    return compareRecords();
  }

  // The calls that closing the remaining instances made; none are allowed.
  std::optional<Difference> finish() {
    for (int32_t s = 0; s < kSlots; ++s) {
      Slot& slot = slots_[s];
      if (!slot.instance) continue;
      // checkedClose empties the slot, so the destructor does not close the same instance a second
      // time, even when the answer is wrong and the loop stops early.
      const int32_t answer = checkedClose(slot);
      if (answer != 1) return Difference{"answer", "OP_CLOSE at the end answered " +
                                                       std::to_string(answer) + ", not 1"};
    }
    if (fpFault_) return fpFault_;
    if (!qvhost::RecordingHost::strayCalls().empty()) {
      return Difference{"calls", "host calls for no live instance at the end"};
    }
    return std::nullopt;
  }

  // ---- CallbackObserver: runs inside the module's call of the host ----
  void enter(const HostCall& call) override {
    const FpControlState now = FpControlState::now();
    // The module is still on the stack here, so the fault is kept for step to return. The first
    // one wins; later ones may be mere consequences of it.
    if (now != hostFp_ && !fpFault_) {
      fpFault_ = Difference{"fp", std::string("inside the module's call of ") +
                                      qvhost::hostOpcodeName(call.opcode) +
                                      " the floating-point control is " + now.describe() +
                                      "; the host set " + hostFp_.describe()};
    }
    // The copy shows the pool as it was at the moment of the request. Comparing after the
    // operation alone could not tell a block written before the request from one written after it.
    // With several requests in one operation the last copy remains.
    if (call.opcode == HOST_SLEEP) {
      sleepSnapshot_.clear();
      for (const auto& buffer : pool_) {
        sleepSnapshot_.emplace_back(buffer->data(), buffer->data() + kBufferFrames);
      }
    }
  }
  void leave(const HostCall&, int32_t) override {}

  void setHostFp(const FpControlState& state) { hostFp_ = state; }

 private:
  struct Slot {
    std::unique_ptr<HostedInstance> instance;
    HostScript script;
    // Addresses of the instance's own buffer pointers, learned from OP_DESCRIBE_PIN in create.
    // Storing through them is how the host repoints a pin.
    float** members[3] = {nullptr, nullptr, nullptr};
    HostModuleRecord atCreation{};
    // Null until the instance first answers OP_PROCESS_SLOT; from then on the address must not
    // change.
    ProcessSlot* processSlot = nullptr;
  };

  // Every entry of the module is called through here: the control state must come back as the
  // host set it.
  template <typename Call>
  auto entry(const char* what, Call&& call) -> decltype(call()) {
    // The check sits in a destructor so that it runs after call() has finished, whether the entry
    // returns a value or void.
    struct Check {
      Runner* runner;
      const char* what;
      ~Check() {
        const FpControlState after = FpControlState::now();
        if (after != runner->hostFp_ && !runner->fpFault_) {
          runner->fpFault_ = Difference{"fp", std::string("after ") + what +
                                                  " the floating-point control is " +
                                                  after.describe() + "; the host set " +
                                                  runner->hostFp_.describe()};
        }
        // Put the host's state back, so that one fault is reported once.
        runner->options_.fp.apply();
      }
    } check{this, what};
    return call();
  }

  // The calls must be taken before the slot is reset, because the instance that holds them is
  // destroyed with it. closedSlot_ then tells compareCalls which slot they belong to. The reset
  // also clears members, processSlot and the script, so a later kCreate in this slot starts
  // afresh.
  int32_t checkedClose(Slot& slot) {
    const int32_t answer = entry("OP_CLOSE", [&] { return slot.instance->close(); });
    closedCalls_ = slot.instance->takeCalls();
    closedSlot_ = &slot;
    slot = Slot{};
    return answer;
  }

  std::optional<Difference> execute(const Op& op, const Expectation& expected);
  std::optional<Difference> create(const Op& op, const Expectation& expected);
  std::optional<Difference> describe(const Op& op, const Expectation& expected);
  std::optional<Difference> descriptor(const Op& op);
  std::optional<Difference> properties(const Op& op, const Expectation& expected);
  std::optional<Difference> compareCalls(const Expectation& expected);
  std::optional<Difference> compareBuffers();
  std::optional<Difference> compareSleepSnapshot(const Expectation& expected);
  std::optional<Difference> compareRecords();
  void writeMembers(int32_t slot);

  const qvhost::ModuleLibrary& library_;
  qvhost::RecordingHost host_;
  ReferenceModel model_;
  SequenceOptions options_;
  // Read back by runSequence with FpControlState::now() after the requested state is in force, and
  // set before the first step. Both enter and entry compare against it.
  FpControlState hostFp_{};
  // A fixed array, because the responders point at a slot's script and closedSlot_ points at a
  // slot; these addresses have to stay put while the runner lives.
  Slot slots_[kSlots];
  std::vector<std::unique_ptr<GuardedBuffer>> pool_;
  // The three process functions as the records show them, learned as they first appear.
  ProcessFunction functions_[3] = {nullptr, nullptr, nullptr};
  // The first answer to OP_PROCESS_SLOT in the run; later answers, from whichever instance, must
  // be the same address.
  const ProcessSlotDescriptor* descriptor_ = nullptr;
  std::optional<Difference> fpFault_;
  std::vector<std::vector<float>> sleepSnapshot_;
  // The calls that the last close made, and where, until they are compared.
  std::vector<HostCall> closedCalls_;
  const Slot* closedSlot_ = nullptr;
};

// Needs a live instance whose members were learned in create. A target with buffer 2 and shift 5
// makes the pin's pointer aim at sample 5 of pool buffer 2. All three pins are written each time,
// so the caller need not know which one changed.
void Runner::writeMembers(int32_t slot) {
  Slot& s = slots_[slot];
  for (int32_t pin = 0; pin < 3; ++pin) {
    const MemberTarget target = model_.member(slot, pin);
    *s.members[pin] = pool_[static_cast<size_t>(target.buffer)]->data() + target.shift;
  }
}

// Makes the instance, checks the words of its record, and puts it into the slot only when they are
// right. After that it learns the pin members and points them at the pool, so that the instance
// has buffers before an operation can process.
std::optional<Difference> Runner::create(const Op& op, const Expectation& expected) {
  Slot& slot = slots_[op.slot];
  auto instance = entry("makeModule", [&] {
    return host_.createWith(op.index, op.type, op.callback != 0,
                            reinterpret_cast<void*>(static_cast<intptr_t>(op.handle)));
  });
  if (!expected.created) {
    if (instance) {
      // This instance never reached a slot, so neither finish nor the destructor would close it.
      entry("OP_CLOSE", [&] { return instance->close(); });
      return Difference{"answer", "makeModule made an instance for index " +
                                      std::to_string(op.index) + ", type " +
                                      std::to_string(op.type)};
    }
    return std::nullopt;
  }
  if (!instance) return Difference{"answer", "makeModule answered null"};
  const HostModuleRecord& record = *instance->record();
  std::string wrong;
  if (record.magic != HOST_MODULE_RECORD_MAGIC) wrong += " magic";
  if (record.recordVersion != HOST_MODULE_RECORD_VERSION) wrong += " recordVersion";
  if (record.hostHandle != reinterpret_cast<void*>(static_cast<intptr_t>(op.handle))) {
    wrong += " hostHandle";
  }
  if (record.object == nullptr) wrong += " object";
  if (record.reserved4 != 0) wrong += " word4";
  if (record.dispatchEntry == nullptr || record.processEntry == nullptr ||
      record.eventEntry == nullptr) {
    wrong += " entries";
  }
  for (int32_t word : record.reserved8) {
    if (word != 0) wrong += " words8-11";
  }
  if (!wrong.empty()) {
    entry("OP_CLOSE", [&] { return instance->close(); });
    return Difference{"record", "the new record has wrong words:" + wrong};
  }
  slot.instance = std::move(instance);
  // The baseline for compareRecords. It is taken before any dispatcher call, so that a word
  // changed by even the first OP_DESCRIBE_PIN shows up.
  slot.atCreation = record;
  slot.script = HostScript{};
  HostScript* script = &slot.script;
  // The module's host calls are answered from the slot's script at the time of the call. The
  // lambda holds a pointer and not a copy, so changes made by kOpen and kHostClock take effect for
  // the instance at once.
  slot.instance->responder = [script](const HostCall& call) -> std::optional<int32_t> {
    return script->answer(call.opcode, call.index);
  };
  // The host learns where the pin members are, as it does before it hands out buffers.
  for (int32_t pin = 0; pin < 3; ++pin) {
    PinDescription description{};
    const int32_t answer = entry("OP_DESCRIBE_PIN", [&] {
      return slot.instance->dispatch(OP_DESCRIBE_PIN, pin, 0, &description);
    });
    if (answer != 1 || description.variableAddress == nullptr) {
      return Difference{"answer", "a new instance does not describe pin " + std::to_string(pin)};
    }
    slot.members[pin] = static_cast<float**>(description.variableAddress);
  }
  writeMembers(op.slot);
  return std::nullopt;
}

// Builds the wanted record over the same pattern and compares word by word. A word that the module
// should leave alone must still hold its pattern, so both a missing write and an extra one are
// found; for an undeclared pin that means all ten words.
std::optional<Difference> Runner::describe(const Op& op, const Expectation& expected) {
  Slot& slot = slots_[op.slot];
  // The record with a guard word on each side, all holding a pattern the module cannot know.
  uint32_t words[10];
  // Each word gets a value of its own, words[3] for example 0x5A5A0003, so a word copied from a
  // neighbour is noticed too.
  for (uint32_t i = 0; i < 10; ++i) words[i] = kPattern + i;
  auto* description = reinterpret_cast<PinDescription*>(&words[1]);
  const int32_t answer = entry("OP_DESCRIBE_PIN", [&] {
    return slot.instance->dispatch(OP_DESCRIBE_PIN, op.index, op.value, description);
  });
  if (answer != expected.answer) {
    return Difference{"answer", "OP_DESCRIBE_PIN answered " + std::to_string(answer) +
                                    ", not " + std::to_string(expected.answer)};
  }
  uint32_t want[10];
  for (uint32_t i = 0; i < 10; ++i) want[i] = kPattern + i;
  std::string wrong;
  if (expected.describes) {
    const DeclaredPin& pin = expected.pin;
    auto* wanted = reinterpret_cast<PinDescription*>(&want[1]);
    // The address must be the one reported when the instance was created. pin.member maps the
    // pin's index to that member.
    wanted->variableAddress = slot.members[pin.member];
    wanted->direction = pin.direction;
    wanted->datatype = pin.datatype;
    // Texts are compared by content; their words are then taken as they are.
    auto text = [&](const char* got, const char* expectedText, const char* field) {
      if (got == nullptr || std::strcmp(got, expectedText) != 0) wrong += std::string(" ") + field;
    };
    text(description->name, pin.name, "name");
    wanted->name = description->name;
    if (pin.defaultText != nullptr) {
      text(description->defaultText, pin.defaultText, "defaultText");
      wanted->defaultText = description->defaultText;
    }
    if (pin.extraText != nullptr) {
      text(description->extraText, pin.extraText, "extraText");
      wanted->extraText = description->extraText;
    }
  }
  // Words are numbered from the start of the record: words[0], the guard in front, is reported as
  // word-1, and words[3] as word2.
  for (int32_t i = 0; i < 10; ++i) {
    if (words[i] != want[i]) {
      wrong += " word" + std::to_string(i - 1) + "=" + hex(words[i]) + "(want " + hex(want[i]) +
               ")";
    }
  }
  if (!wrong.empty()) {
    return Difference{"record", "OP_DESCRIBE_PIN " + std::to_string(op.index) +
                                    " wrote a wrong record:" + wrong};
  }
  return std::nullopt;
}

// Checks the descriptor and the process slot it leads to. The descriptor is shared by all
// instances while each has its own process slot, so its slot field is valid for the instance asked
// last and is read here right after the call.
std::optional<Difference> Runner::descriptor(const Op& op) {
  Slot& slot = slots_[op.slot];
  const int32_t answer = entry("OP_PROCESS_SLOT", [&] {
    return slot.instance->dispatch(OP_PROCESS_SLOT, op.index, op.value,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(op.ptr)),
                                   floatFromBits(static_cast<uint32_t>(op.opt)));
  });
  // The dispatcher answers with a 32-bit integer, which carries the address itself. The model
  // cannot know that address, so expected.answer is not used for this opcode.
  const auto* found =
      reinterpret_cast<const ProcessSlotDescriptor*>(static_cast<intptr_t>(answer));
  if (found == nullptr) return Difference{"answer", "OP_PROCESS_SLOT answered null"};
  if (descriptor_ == nullptr) descriptor_ = found;
  if (found != descriptor_) {
    return Difference{"answer", "OP_PROCESS_SLOT answered " + hex(reinterpret_cast<uintptr_t>(found)) +
                                    ", earlier " + hex(reinterpret_cast<uintptr_t>(descriptor_))};
  }
  std::string wrong;
  if (found->kind != PROCESS_SLOT_DESCRIPTOR_KIND) wrong += " word0";
  if (found->slotSize != static_cast<int32_t>(sizeof(ProcessSlot))) wrong += " word1";
  if (found->tag != PROCESS_SLOT_DESCRIPTOR_TAG) wrong += " word3";
  if (found->slot == nullptr) {
    wrong += " word2";
  } else {
    // The first answer sets the address for this instance, and later ones must repeat it.
    if (slot.processSlot == nullptr) slot.processSlot = found->slot;
    if (found->slot != slot.processSlot) wrong += " word2 (the slot moved)";
    // Instances that have not been asked yet have a null processSlot and cannot match, since
    // found->slot is not null here.
    for (const Slot& other : slots_) {
      if (&other != &slot && other.instance && other.processSlot == found->slot) {
        wrong += " word2 (another instance's slot)";
      }
    }
    // The slot and the record must name the same function, so a change of process function has to
    // reach both before the next OP_PROCESS_SLOT is answered.
    if (found->slot->function != slot.instance->record()->processEntry) {
      wrong += " slot.function (not processEntry)";
    }
    if (found->slot->adjust != 0) wrong += " slot.adjust";
  }
  if (!wrong.empty()) return Difference{"record", "the process slot descriptor is wrong:" + wrong};
  return std::nullopt;
}

// Uses the same pattern method as describe, but on the library's own entry, which needs no
// instance.
std::optional<Difference> Runner::properties(const Op& op, const Expectation& expected) {
  uint32_t words[10];
  for (uint32_t i = 0; i < 10; ++i) words[i] = kPattern + i;
  auto* description = reinterpret_cast<ModuleDescription*>(&words[1]);
  const int32_t answer = entry("getModuleProperties", [&] {
    return library_.getModuleProperties()(op.index, description);
  });
  if (answer != expected.answer) {
    return Difference{"answer", "getModuleProperties answered " + std::to_string(answer) +
                                    ", not " + std::to_string(expected.answer)};
  }
  uint32_t want[10];
  for (uint32_t i = 0; i < 10; ++i) want[i] = kPattern + i;
  auto* wanted = reinterpret_cast<ModuleDescription*>(&want[1]);
  // Wanted whatever the answer is. When the answer is not 1, this is the one field that may differ
  // from the pattern.
  wanted->layerVersion = SE_LAYER_VERSION;
  std::string wrong;
  if (expected.answer == 1) {
    if (description->name == nullptr || std::strcmp(description->name, kModuleName) != 0) {
      wrong += " name";
    }
    // Compares addresses and not text: an equal string stored elsewhere counts as wrong.
    if (description->id != description->name) wrong += " id (not the name's address)";
    if (description->about == nullptr || description->about[0] == '\0') wrong += " about";
    wanted->name = description->name;
    wanted->id = description->id;
    wanted->about = description->about;
  }
  for (int32_t i = 0; i < 10; ++i) {
    if (words[i] != want[i]) wrong += " word" + std::to_string(i - 1);
  }
  if (!wrong.empty()) return Difference{"record", "getModuleProperties wrote:" + wrong};
  return std::nullopt;
}

// Carries out the host's side of one operation. Operations that need no existing instance are
// dealt with first; of the rest, some only change host state, some call the event or process
// entry, and those that leave the switch become a dispatcher call. Only answers and written
// records are judged here, while the effects on calls and samples are left to step.
std::optional<Difference> Runner::execute(const Op& op, const Expectation& expected) {
  if (op.kind == OpKind::kCreate) return create(op, expected);
  if (op.kind == OpKind::kFill) {
    fillSamples(op, pool_[static_cast<size_t>(op.buffer)]->data(), kBufferFrames);
    return std::nullopt;
  }
  if (op.kind == OpKind::kProperties) return properties(op, expected);

  Slot& slot = slots_[op.slot];
  if (!slot.instance) return Difference{"state", "the host has no instance where the model has one"};
  HostedInstance& instance = *slot.instance;
  int32_t opcode = op.opcode;
  switch (op.kind) {
    case OpKind::kClose:
      opcode = OP_CLOSE;
      break;
    case OpKind::kOpen:
      // Set before the dispatch, because the module may ask the host while it handles OP_OPEN and
      // the script answers from inside that call.
      slot.script.pinCount = op.pins;
      opcode = OP_OPEN;
      break;
    case OpKind::kDispatch:
      break;
    case OpKind::kEvent: {
      HostEvent event{op.time, op.type2, op.valueA, op.valueB, op.valueC, op.reserved};
      entry("the event entry", [&] { instance.sendEvent(event); });
      return std::nullopt;
    }
    case OpKind::kProcess:
      entry("the process entry", [&] { instance.process(op.offset, op.frames); });
      return std::nullopt;
    case OpKind::kAssign:
      // The operation's new target is already in the model, so it is enough to copy the model's
      // targets into the instance.
      writeMembers(op.slot);
      return std::nullopt;
    case OpKind::kHostClock:
      slot.script.set(op);
      return std::nullopt;
    default:
      return std::nullopt;
  }

  // A dispatcher call.
  if (opcode == OP_DESCRIBE_PIN) return describe(op, expected);
  // Has its own check because the answer is an address and not a number the model could give.
  if (opcode == OP_PROCESS_SLOT) return descriptor(op);
  int32_t answer = 0;
  // Reached by kClose and also by a kDispatch that carries this opcode. Both must go through
  // checkedClose, or the slot would keep an instance that the module has already closed.
  if (opcode == OP_CLOSE) {
    answer = checkedClose(slot);
  } else {
    // Only OP_DESCRIBE_PIN reads ptr: every other opcode gets a word that is no address.
    answer = entry("the dispatcher", [&] {
      return instance.dispatch(opcode, op.index, op.value,
                               reinterpret_cast<void*>(static_cast<intptr_t>(op.ptr)),
                               floatFromBits(static_cast<uint32_t>(op.opt)));
    });
  }
  if (answer != expected.answer) {
    return Difference{"answer", "the dispatcher answered " + std::to_string(answer) +
                                    " for opcode " + std::to_string(opcode) + ", not " +
                                    std::to_string(expected.answer)};
  }
  return std::nullopt;
}

// Takes the calls out of each instance, so that the next operation starts with an empty list.
// Slots that the operation did not address are compared as well, which catches a call made on
// behalf of the wrong instance.
std::optional<Difference> Runner::compareCalls(const Expectation& expected) {
  const std::vector<HostCall> stray = qvhost::RecordingHost::strayCalls();
  if (!stray.empty()) {
    std::string text;
    for (const HostCall& call : stray) text += " " + qvhost::describeHostCall(call);
    qvhost::RecordingHost::clearStrayCalls();
    return Difference{"calls", "host calls for no live instance:" + text};
  }
  for (int32_t s = 0; s < kSlots; ++s) {
    std::vector<HostCall> calls;
    if (slots_[s].instance) {
      // A slot closed by this operation has no instance left to ask; its calls were saved by
      // checkedClose.
      calls = slots_[s].instance->takeCalls();
    } else if (closedSlot_ == &slots_[s]) {
      calls.swap(closedCalls_);
    }
    std::vector<ExpectedCall> actual;
    bool wrongRecord = false;
    for (const HostCall& call : calls) {
      // The float argument is compared by its bits: 0.0 (0x00000000) and -0.0 (0x80000000) count
      // as different, and a NaN equals itself.
      actual.push_back({call.opcode, call.index, call.value,
                        static_cast<int32_t>(call.ptrWord()), floatBits(call.opt)});
      // A call must pass the record of the instance that it was recorded for. For a closed slot
      // there is no record left to compare with.
      if (slots_[s].instance && call.record != slots_[s].instance->record()) wrongRecord = true;
    }
    if (actual != expected.calls[s] || wrongRecord) {
      return Difference{"calls", "host calls of slot " + std::to_string(s) +
                                     (wrongRecord ? " (with a wrong record)" : "") +
                                     "\n    expected: " + describeCalls(expected.calls[s]) +
                                     "\n    actual:   " + describeCalls(actual)};
    }
  }
  closedCalls_.clear();
  closedSlot_ = nullptr;
  return std::nullopt;
}

// Goes through the whole pool and not just the buffers that pins point at, so a stray write into
// another buffer is found. The guards come first, since a write past the end need not change a
// sample.
std::optional<Difference> Runner::compareBuffers() {
  for (int32_t b = 0; b < kPoolBuffers; ++b) {
    const GuardedBuffer& buffer = *pool_[static_cast<size_t>(b)];
    if (!buffer.guardsIntact()) {
      return Difference{"samples", "a write outside pool buffer " + std::to_string(b)};
    }
    const std::vector<float>& want = model_.buffer(b);
    // Equal bits are the rule; only NaNs of another payload need the sample-wise look.
    if (std::memcmp(want.data(), buffer.data(), sizeof(float) * kBufferFrames) == 0) continue;
    for (int32_t i = 0; i < kBufferFrames; ++i) {
      if (!sameSample(want[static_cast<size_t>(i)], buffer.data()[i])) {
        return Difference{"samples", "pool buffer " + std::to_string(b) + " sample " +
                                         std::to_string(i) + ": expected " +
                                         sampleText(want[static_cast<size_t>(i)]) + ", actual " +
                                         sampleText(buffer.data()[i])};
      }
    }
  }
  return std::nullopt;
}

// The model's buffers show the state after the whole operation. If the snapshot equals them, all
// samples were in place when the request went out.
std::optional<Difference> Runner::compareSleepSnapshot(const Expectation& expected) {
  bool sleeps = false;
  for (const auto& calls : expected.calls) {
    for (const ExpectedCall& call : calls) sleeps = sleeps || call.opcode == HOST_SLEEP;
  }
  if (!sleeps) return std::nullopt;
  // The block is written before the sleep request goes out.
  for (int32_t b = 0; b < kPoolBuffers; ++b) {
    const std::vector<float>& want = model_.buffer(b);
    for (int32_t i = 0; i < kBufferFrames; ++i) {
      // The size test comes first because the snapshot is empty until the first sleep request, and
      // indexing it would then read out of range.
      if (sleepSnapshot_.size() != kPoolBuffers ||
          !sameSample(want[static_cast<size_t>(i)],
                      sleepSnapshot_[static_cast<size_t>(b)][static_cast<size_t>(i)])) {
        return Difference{"samples", "HOST_SLEEP came before the block was written (buffer " +
                                         std::to_string(b) + " sample " + std::to_string(i) + ")"};
      }
    }
  }
  return std::nullopt;
}

// Checks that both sides agree on which slots are alive, that the records are otherwise unchanged,
// and that processEntry fits the model's process kind.
std::optional<Difference> Runner::compareRecords() {
  for (int32_t s = 0; s < kSlots; ++s) {
    const bool modelAlive = model_.alive(s);
    if (modelAlive != static_cast<bool>(slots_[s].instance)) {
      return Difference{"state", "slot " + std::to_string(s) + (modelAlive ? " should" : " should not") +
                                     " hold an instance"};
    }
    if (!modelAlive) continue;
    const HostModuleRecord& record = *slots_[s].instance->record();
    HostModuleRecord want = slots_[s].atCreation;
    // processEntry may change with the mode, so it is taken over as it is and judged separately
    // below.
    want.processEntry = record.processEntry;
    if (std::memcmp(&want, &record, sizeof record) != 0) {
      return Difference{"record", "slot " + std::to_string(s) +
                                      ": a record word other than processEntry changed"};
    }
    const auto kind = static_cast<size_t>(model_.processKind(s));
    if (functions_[kind] == nullptr) {
      // A function seen for the first time must differ from those learned for other kinds, or two
      // modes would pass with one function. A null processEntry is refused as well, because it
      // equals the element that is still unset.
      for (ProcessFunction known : functions_) {
        if (known == record.processEntry) {
          return Difference{"record", std::string("slot ") + std::to_string(s) + ": processEntry holds " +
                                          "another mode's function where " +
                                          processKindName(model_.processKind(s)) + " belongs"};
        }
      }
      functions_[kind] = record.processEntry;
    } else if (functions_[kind] != record.processEntry) {
      return Difference{"record", std::string("slot ") + std::to_string(s) +
                                      ": processEntry does not hold " +
                                      processKindName(model_.processKind(s))};
    }
  }
  return std::nullopt;
}

}  // namespace

SequenceResult runSequence(const qvhost::ModuleLibrary& library, const Sequence& sequence,
                           const SequenceOptions& options) {
  SequenceResult result;
  // Declared before the Runner and so destroyed after it, which keeps the closes in ~Runner inside
  // its scope.
  qvhost::ScopedFpControl fp(options.fp);
  std::optional<Difference> difference;
  {
    Runner runner(library, options);
    runner.setHostFp(FpControlState::now());
    qvhost::RecordingHost::setCallbackObserver(&runner);
    int32_t index = 0;
    for (; index < static_cast<int32_t>(sequence.size()); ++index) {
      // Written before the step, so that after a crash the value names the operation that was
      // running.
      if (options.progress != nullptr) *options.progress = index;
      difference = runner.step(sequence[static_cast<size_t>(index)]);
      if (difference) break;
    }
    if (!difference) difference = runner.finish();
    // Removed while the runner still exists; the closes in its destructor then no longer reach
    // enter.
    qvhost::RecordingHost::setCallbackObserver(nullptr);
    if (difference) {
      result.failed = true;
      // When finish fails, index is one past the end. With 5 operations it is 5, and the failure
      // is put down to the last one, 4.
      result.failedAt = std::min(index, static_cast<int32_t>(sequence.size()) - 1);
      result.kind = difference->kind;
      result.message = difference->message;
    }
  }
  return result;
}

}  // namespace qvmodel
