// One step of a host's life with the module, as the sequence tester drives it: an export call,
// a dispatcher call, an event, a block, or a change on the host's side (buffers, answers). Every
// operation is meaningful in any context (a step for an empty slot does nothing on either side),
// so any subsequence of a sequence is a sequence too, which is what shrinking relies on.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qvmodel {

// The host's side of the world: instance slots, and a pool of buffers that the instances' pin
// members point into, possibly the same buffer for several pins or several instances.
constexpr int32_t kSlots = 4;
constexpr int32_t kPoolBuffers = 4;
constexpr int32_t kBufferFrames = 256;
// A pin member may point up to this many samples into its buffer, so that kernels meet every
// alignment; blocks and the current-sample position stay within the frames left after it.
constexpr int32_t kMaxShift = 7;
constexpr int32_t kUsableFrames = kBufferFrames - kMaxShift;

enum class OpKind : int32_t {
  kCreate,      // makeModule(index, type, callback or none, handle) into an empty slot
  kClose,       // OP_CLOSE
  kOpen,        // the host will answer `pins` to HOST_PIN_COUNT; then OP_OPEN
  kDispatch,    // any other opcode with index, value, ptr (a valid record for OP_DESCRIBE_PIN)
  kEvent,       // the event entry with a full HostEvent record
  kProcess,     // the process entry with offset and frames
  kAssign,      // the host writes the three pin members: pool buffer and shift of each
  kFill,        // the host writes samples into a pool buffer
  kHostClock,   // the host's sample clock, its step per answer, and the current sample's position
  kProperties,  // getModuleProperties(index, record)
  kCount
};

// Sample patterns of kFill.
enum class FillPattern : int32_t {
  kConstant,  // every sample `value` (bits)
  kMixed,     // special and ordinary values from a palette, seeded
  kRandomBits,
  kClipFactors,  // plausible and extreme clip factors, zeros and -4 included, seeded
  kCount
};

struct Op {
  OpKind kind = OpKind::kProcess;
  int32_t slot = 0;
  // kCreate
  int32_t index = 0;
  int32_t type = 1;
  int32_t callback = 1;
  int32_t handle = 0;
  // kOpen
  int32_t pins = 3;
  // kDispatch (index above too)
  int32_t opcode = 0;
  int32_t value = 0;
  int32_t ptr = 0;
  int32_t opt = 0;  // bits of the float
  // kEvent
  int32_t time = 0;
  int32_t type2 = 0;  // the event's type
  int32_t valueA = 0;
  int32_t valueB = 0;
  int32_t valueC = 0;
  int32_t reserved = 0;
  // kProcess
  int32_t offset = 0;
  int32_t frames = 0;
  // kAssign: pool buffer and shift of "Input", "Clipfactor" and "Output"
  int32_t inBuffer = 0, inShift = 0;
  int32_t clipBuffer = 1, clipShift = 0;
  int32_t outBuffer = 2, outShift = 0;
  // kFill (value above too)
  int32_t buffer = 0;
  int32_t pattern = 0;
  int32_t seed = 0;
  // kHostClock
  int32_t clock = 0;
  int32_t step = 0;
  int32_t readPos = 0;
};

using Sequence = std::vector<Op>;

// One line of key=value words, which parseOp reads back.
std::string formatOp(const Op& op);
// False, with the reason in `error`, when the line is not an operation.
bool parseOp(const std::string& line, Op* op, std::string* error);
std::string formatSequence(const Sequence& sequence);
bool parseSequence(const std::string& text, Sequence* sequence, std::string* error);

// The operation with one of its fields (other than the slot) set to 0, for each field that is
// not 0 already: what the shrinker tries to make a reproduction plainer.
std::vector<Op> plainerVariants(const Op& op);

// A random sequence of `length` operations, the same for the same seed on every platform.
Sequence generateSequence(uint32_t seed, int32_t length);

// The sequence that a fuzzer's input spells: the generator's choices taken from the bytes, up
// to `maxLength` operations or the end of the input.
Sequence sequenceFromBytes(const uint8_t* bytes, size_t size, int32_t maxLength);

// The samples that kFill writes into a buffer, the same on both sides.
void fillSamples(const Op& fill, float* samples, int32_t count);

// A pin member's target after the host's normalisation: pins that share a pool buffer share its
// shift, so buffers alias exactly or not at all.
struct MemberTarget {
  int32_t buffer;
  int32_t shift;
};
void memberTargets(const Op& assign, MemberTarget targets[3]);

}  // namespace qvmodel
