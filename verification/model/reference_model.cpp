/*
 * Predicts what the module must do for each operation: the calls it makes to its host, the answer
 * it gives and the samples it writes. apply() is the way in; it checks the slot, updates the
 * scripted host where needed and passes the operation on to the instance's logic. Each slot has
 * its own instance and host script, while all slots share the buffer pool, so one instance's
 * output can be another's input. The host script changes as it answers, so calls must be made in
 * the module's order.
 */
#include "verification/model/reference_model.h"

#include <climits>
#include <cstdint>

#include "tools/hostlib/hosting/recording_host.h"
#include "verification/model/reference_transfer.h"

namespace qvmodel {

const char kModuleName[] = "Quorvantine";

namespace {

// Pin counts from here up ask for more than a 32-bit address space holds: opening fails.
constexpr int32_t kUnallocatablePins = 1 << 29;

// The difference of two int32_t values always fits in 64 bits, so it is clamped rather than
// wrapped: INT32_MIN minus 1 stays INT32_MIN, where wrapping would give a huge countdown.
int32_t saturatingSubtract(int32_t from, int32_t amount) {
  const int64_t exact = static_cast<int64_t>(from) - amount;
  if (exact < INT32_MIN) return INT32_MIN;
  if (exact > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(exact);
}

bool streaming(int32_t status) { return status >= PIN_STATUS_STREAMING; }

}  // namespace

const char* processKindName(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::kNothing: return "processNothing";
    case ProcessKind::kStreaming: return "processStreaming";
    case ProcessKind::kStatic: return "processStatic";
  }
  return "?";
}

std::string describeCall(const ExpectedCall& call) {
  return std::string(qvhost::hostOpcodeName(call.opcode)) + "(" + std::to_string(call.opcode) +
         " index=" + std::to_string(call.index) + " value=" + std::to_string(call.value) +
         " ptr=" + std::to_string(call.ptr) +
         (call.optBits != 0 ? " opt-bits=" + std::to_string(call.optBits) : std::string()) + ")";
}

std::string describeCalls(const std::vector<ExpectedCall>& calls) {
  if (calls.empty()) return "(none)";
  std::string text;
  for (const ExpectedCall& call : calls) text += (text.empty() ? "" : ", ") + describeCall(call);
  return text;
}

// The three pins the module declares; any other index leaves `pin` untouched and answers false.
bool declaredPin(int32_t index, DeclaredPin* pin) {
  switch (index) {
    case 0: *pin = {0, PIN_IN, PIN_TYPE_AUDIO, "Input", "0", nullptr}; return true;
    case 1:
      *pin = {1, PIN_IN, PIN_TYPE_AUDIO, "Clipfactor", "0.01", "100,0.01,100,0.01"};
      return true;
    case 2: *pin = {2, PIN_OUT, PIN_TYPE_AUDIO, "Output", nullptr, nullptr}; return true;
    default: return false;
  }
}

ReferenceModel::ReferenceModel(ModelFault fault) : fault_(fault) {
  for (auto& buffer : pool_) buffer.assign(static_cast<size_t>(kBufferFrames), 0.0f);
}

// Records a call and gets its answer from the slot's script. Both happen here so that the expected
// list and the script's clock stay in step.
int32_t ReferenceModel::hostCall(int32_t slot, Expectation& out, int32_t opcode, int32_t index,
                                 int32_t value, int32_t ptr) {
  // Without a callback nothing is called and every answer is 0.
  if (!instances_[slot].hasCallback) return 0;
  out.calls[slot].push_back({opcode, index, value, ptr, 0u});
  return hosts_[slot].answer(opcode, index);
}

// The host hears of a process function only when it changes; choosing the current one again
// records no call.
void ReferenceModel::setProcess(int32_t slot, Expectation& out, ProcessKind kind) {
  Instance& instance = instances_[slot];
  if (instance.mode == kind) return;
  instance.mode = kind;
  hostCall(slot, out, HOST_PROCESS_CHANGED, 0, 0, 0);
}

// No bounds check: position must lie within the usable frames, to which the shift of at most 7 is
// then added.
float& ReferenceModel::sampleAt(const MemberTarget& target, int32_t position) {
  return pool_[target.buffer][static_cast<size_t>(target.shift + position)];
}

// Asks the host for its pin count, rebuilds the pins and switches to streaming. A count of 0 or
// less still makes the switch, whereas one that cannot be allocated returns before it.
void ReferenceModel::open(int32_t slot, Expectation& out) {
  Instance& instance = instances_[slot];
  const int32_t count = hostCall(slot, out, HOST_PIN_COUNT, 0, 0, 0);
  if (count > 0) {
    // The pins of an earlier open go; a count that cannot be allocated leaves none, and the
    // instance keeps the process function it had.
    instance.pins.clear();
    instance.hasPins = false;
    if (count >= kUnallocatablePins) return;
    instance.hasPins = true;
    instance.pins.assign(static_cast<size_t>(count), Pin{});
  }
  // Declarations 0 to 2 bind to the first host pins; a count of 0 or less binds nothing and
  // leaves earlier pins as they were.
  for (int32_t pin = 0; pin < 3 && pin < count; ++pin) {
    instance.pins[static_cast<size_t>(pin)] = Pin{true, PIN_STATUS_STEADY};
  }
  setProcess(slot, out, ProcessKind::kStreaming);
}

// Works out the output's status after a pin event, tells the host and chooses the process
// function. It reads pin 0 unchecked, so it may run only once pins exist, which event() ensures.
void ReferenceModel::evaluate(int32_t slot, Expectation& out) {
  Instance& instance = instances_[slot];
  const auto& pins = instance.pins;
  int32_t status = pins[0].status;
  // A streaming clip factor makes the output stream whatever the input does.
  const bool clipStreams = pins.size() > 1 && pins[1].bound && streaming(pins[1].status);
  if (clipStreams && !streaming(status)) status = PIN_STATUS_STREAMING;
  if (!streaming(status)) {
    // The block start is asked before the clock, because reading the clock advances it. With the
    // clock at 1000 and readPos 40 the answers are 960 and 1000, giving position 40; in the other
    // order the step would be subtracted from it.
    const int32_t blockStart = hostCall(slot, out, HOST_PIN_BLOCK_START, 0, 0, 0);
    const int32_t clock = hostCall(slot, out, HOST_SAMPLE_CLOCK, 0, 0, 0);
    const int32_t position = HostScript::wrap(static_cast<uint32_t>(clock) -
                                              static_cast<uint32_t>(blockStart));
    // Looks at the input sample alone. Both signed zeros equal 0.0f, while a NaN does not and
    // leaves the status as it is.
    if (sampleAt(instance.member[0], position) == 0.0f) status = PIN_STATUS_ONE_CHANGE;
  }
  // A fresh reading, not the one above: with a step of 64, a clock first read as 1000 now answers
  // 1064, and that is the time passed on. It is read even if the output pin is not bound.
  const int32_t clock = hostCall(slot, out, HOST_SAMPLE_CLOCK, 0, 0, 0);
  if (pins.size() > 2 && pins[2].bound) {
    hostCall(slot, out, HOST_PIN_STATUS, 2, status, clock);
  }
  if (streaming(status)) {
    setProcess(slot, out, ProcessKind::kStreaming);
  } else {
    // Restarted by each evaluation that ends without streaming, even if the static function is
    // already in use and setProcess() stays silent.
    instance.countdown = instance.blockSize;
    if (fault_ == ModelFault::kCountdownOneLate) {
      // Subtracting -1 adds one without overflowing at INT32_MAX.
      instance.countdown = saturatingSubtract(instance.countdown, -1);
    }
    setProcess(slot, out, ProcessKind::kStatic);
  }
}

void ReferenceModel::event(int32_t slot, Expectation& out, const Op& op) {
  Instance& instance = instances_[slot];
  if (op.type2 != EVENT_PIN_STATUS) return;  // type 2 reaches an empty hook; others are ignored
  const int32_t index = op.valueC;
  // Stray indexes, unbound pins and events before the pins exist go nowhere.
  if (!instance.hasPins || index < 0 || index >= static_cast<int32_t>(instance.pins.size())) {
    return;
  }
  if (!instance.pins[static_cast<size_t>(index)].bound) return;
  // Stored before the evaluation, which reads the statuses from the pins and not from the event.
  instance.pins[static_cast<size_t>(index)].status = op.valueA;
  evaluate(slot, out);
  // A one-change status is seen only by the evaluation that it triggers.
  if (op.valueA == PIN_STATUS_ONE_CHANGE) {
    instance.pins[static_cast<size_t>(index)].status = PIN_STATUS_STEADY;
  }
}

// Computes the block sample by sample and, in static mode, counts it against the countdown. An
// empty or negative block writes nothing but still reaches the countdown.
void ReferenceModel::process(int32_t slot, Expectation& out, int32_t offset, int32_t frames) {
  Instance& instance = instances_[slot];
  if (instance.mode == ProcessKind::kNothing) return;
  // In ascending order, each position read before it is written: the buffers may alias.
  for (int32_t i = 0; i < frames; ++i) {
    const float x = sampleAt(instance.member[0], offset + i);
    const float k = sampleAt(instance.member[1], offset + i);
    sampleAt(instance.member[2], offset + i) = referenceClip(x, k);
  }
  if (instance.mode == ProcessKind::kStatic) {
    // A negative count lengthens the wait: 64 with -256 frames becomes 320.
    instance.countdown = saturatingSubtract(instance.countdown, frames);
    // The countdown is not restarted here, so further static blocks ask for sleep again until an
    // evaluation resets it.
    if (instance.countdown <= 0) hostCall(slot, out, HOST_SLEEP, 0, 0, 0);
  }
}

// Handles raw opcodes and also the close and open operations, which apply() rewrites into their
// opcodes, so both routes share one behaviour.
void ReferenceModel::dispatch(int32_t slot, Expectation& out, const Op& op) {
  Instance& instance = instances_[slot];
  out.answer = 0;
  switch (static_cast<uint32_t>(op.opcode)) {
    case OP_OPEN:
      open(slot, out);
      break;
    case OP_CLOSE:
      out.closes = true;
      out.answer = 1;
      // Drops the pins, mode and countdown together; the slot can then take a new instance.
      instance = Instance{};
      break;
    case OP_BLOCK_SIZE:
      // Takes effect at the next evaluation that starts a countdown; one already running is not
      // changed.
      instance.blockSize = op.value;
      break;
    case OP_DESCRIBE_PIN:
      out.describes = declaredPin(op.index, &out.pin);
      out.answer = out.describes ? 1 : 0;
      break;
    case OP_PROCESS_SLOT:
      out.answersDescriptor = true;
      break;
    default:  // the sample rate, the two hooks and every code without an action
      break;
  }
}

// The single entry point. Operations that do not apply, such as those for an empty slot, change
// nothing and are marked as skipped.
Expectation ReferenceModel::apply(const Op& op) {
  Expectation out;
  const int32_t slot = op.slot;
  switch (op.kind) {
    case OpKind::kCreate: {
      if (!slotValid(slot) || instances_[slot].alive) {
        out.skipped = true;
        break;
      }
      // A creation with another index or type is refused: the slot stays empty, yet the operation
      // is not marked as skipped, since the call is still made.
      out.created = op.index == 0 && op.type == 1;
      if (out.created) {
        instances_[slot] = Instance{};
        instances_[slot].alive = true;
        instances_[slot].hasCallback = op.callback != 0;
        // A new instance starts with a fresh host, so the clock and pin count set for an earlier
        // one do not carry over.
        hosts_[slot] = HostScript{};
      }
      break;
    }
    case OpKind::kFill: {
      if (op.buffer < 0 || op.buffer >= kPoolBuffers) {
        out.skipped = true;
        break;
      }
      // Fills the whole buffer, including the frames that only shifted pins reach.
      fillSamples(op, pool_[op.buffer].data(), kBufferFrames);
      break;
    }
    case OpKind::kProperties:
      out.answer = op.index == 0 ? 1 : 0;
      break;
    default: {
      if (!alive(slot)) {
        out.skipped = true;
        break;
      }
      switch (op.kind) {
        case OpKind::kClose: {
          Op close = op;
          close.opcode = OP_CLOSE;
          dispatch(slot, out, close);
          break;
        }
        case OpKind::kOpen: {
          // Set before the dispatch, because open() asks for it at once. It also stays for a later
          // OP_OPEN sent as a plain dispatch.
          hosts_[slot].pinCount = op.pins;
          Op open = op;
          open.opcode = OP_OPEN;
          dispatch(slot, out, open);
          break;
        }
        case OpKind::kDispatch:
          dispatch(slot, out, op);
          break;
        case OpKind::kEvent:
          event(slot, out, op);
          break;
        case OpKind::kProcess:
          // A hand-written block outside the buffers is not the host's to pass.
          if (op.frames > 0 && (op.offset < 0 || op.offset > kUsableFrames - op.frames)) {
            out.skipped = true;
            break;
          }
          process(slot, out, op.offset, op.frames);
          break;
        case OpKind::kAssign:
          memberTargets(op, instances_[slot].member);
          break;
        case OpKind::kHostClock:
          hosts_[slot].set(op);
          break;
        default:
          break;
      }
    }
  }
  return out;
}

}  // namespace qvmodel
