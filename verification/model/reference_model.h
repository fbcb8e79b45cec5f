// The module's host-visible behaviour, kept apart from its code: for every operation of a
// sequence, the host calls that the module must make (with their arguments, in order), the answer
// it must give, and the samples it must leave in the host's buffers. The model keeps its own copy
// of the host's buffer pool and of each instance's state as the host can infer it: pins, stream
// statuses, block size, the process function in force and the countdown to the sleep request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verification/model/host_script.h"
#include "verification/model/operations.h"

namespace qvmodel {

enum class ProcessKind : int32_t { kNothing, kStreaming, kStatic };
const char* processKindName(ProcessKind kind);

struct ExpectedCall {
  int32_t opcode;
  int32_t index;
  int32_t value;
  int32_t ptr;
  uint32_t optBits;
  bool operator==(const ExpectedCall& other) const {
    return opcode == other.opcode && index == other.index && value == other.value &&
           ptr == other.ptr && optBits == other.optBits;
  }
  bool operator!=(const ExpectedCall& other) const { return !(*this == other); }
};
std::string describeCall(const ExpectedCall& call);
std::string describeCalls(const std::vector<ExpectedCall>& calls);

// A declared pin as the host reads it through OP_DESCRIBE_PIN. A null text is a word that the
// declaration does not write.
struct DeclaredPin {
  int32_t member;  // 0 "Input", 1 "Clipfactor", 2 "Output": which of the instance's members
  int32_t direction;
  int32_t datatype;
  const char* name;
  const char* defaultText;
  const char* extraText;
};
// False past the last declaration, negative indexes included.
bool declaredPin(int32_t index, DeclaredPin* pin);
extern const char kModuleName[];

// What one operation must do. Buffers and instance states are read from the model afterwards.
struct Expectation {
  bool skipped = false;  // the operation does nothing on either side (no instance, slot taken)
  std::vector<ExpectedCall> calls[kSlots];
  bool created = false;            // kCreate: makeModule answers a record
  int32_t answer = 0;              // kDispatch, kProperties
  bool answersDescriptor = false;  // OP_PROCESS_SLOT: the answer is the shared descriptor
  bool describes = false;          // OP_DESCRIBE_PIN of a declared pin: the record is filled
  DeclaredPin pin{};
  bool closes = false;
};

// Deliberate faults for checking that the tester finds and shrinks a difference.
enum class ModelFault : int32_t { kNone, kCountdownOneLate };

class ReferenceModel {
 public:
  explicit ReferenceModel(ModelFault fault = ModelFault::kNone);

  Expectation apply(const Op& op);

  bool alive(int32_t slot) const { return slotValid(slot) && instances_[slot].alive; }
  ProcessKind processKind(int32_t slot) const { return instances_[slot].mode; }
  MemberTarget member(int32_t slot, int32_t pin) const { return instances_[slot].member[pin]; }
  const std::vector<float>& buffer(int32_t index) const { return pool_[index]; }

 private:
  struct Pin {
    bool bound = false;
    int32_t status = 0;
  };
  struct Instance {
    bool alive = false;
    bool hasCallback = false;
    int32_t blockSize = 1024;
    bool hasPins = false;
    std::vector<Pin> pins;
    ProcessKind mode = ProcessKind::kNothing;
    int32_t countdown = 0;
    MemberTarget member[3] = {{0, 0}, {1, 0}, {2, 0}};
  };

  static bool slotValid(int32_t slot) { return slot >= 0 && slot < kSlots; }
  int32_t hostCall(int32_t slot, Expectation& out, int32_t opcode, int32_t index, int32_t value,
                   int32_t ptr);
  void setProcess(int32_t slot, Expectation& out, ProcessKind kind);
  void open(int32_t slot, Expectation& out);
  void event(int32_t slot, Expectation& out, const Op& op);
  void evaluate(int32_t slot, Expectation& out);
  void process(int32_t slot, Expectation& out, int32_t offset, int32_t frames);
  void dispatch(int32_t slot, Expectation& out, const Op& op);
  float& sampleAt(const MemberTarget& target, int32_t position);

  ModelFault fault_;
  Instance instances_[kSlots];
  HostScript hosts_[kSlots];
  std::vector<float> pool_[kPoolBuffers];
};

}  // namespace qvmodel
