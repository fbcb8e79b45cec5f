// calling-convention: every entry of the module returns with the stack pointer where its caller
// left it. The interface's convention leaves the arguments to the caller to pop; an entry that
// pops them itself (a callee-pops convention) moves a host's stack by the size of its arguments
// at every call, which a host that addresses its locals through the stack pointer cannot survive.
// The ordinary calls of the other checks cannot see it: the compiler may restore the stack
// from a frame pointer after the call. So the entries are called here through a stub of our own,
// written in assembly since no library calls a function by address with a check of the stack.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

namespace {

constexpr int kWords = 6;  // the most arguments of any entry: the dispatcher's

// Calls `entry` with kWords 32-bit words, pushed from the last to the first on a stack aligned to
// 16 bytes as the i386 ABIs ask; answers eax, and in *moved how many bytes the stack pointer moved
// across the call: 0 when the caller is left to pop the arguments. The stack is put back as it
// was whatever the entry did. Extra words past an entry's own arguments are harmless when the
// caller pops them.
int32_t callWithStackCheck(const void* entry, const uint32_t (&words)[kWords], int32_t* moved) {
  int32_t result;
  const void* target = entry;
  uintptr_t arguments = reinterpret_cast<uintptr_t>(words);
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $8, %%esp\n\t"
      "pushl 20(%%ecx)\n\t"
      "pushl 16(%%ecx)\n\t"
      "pushl 12(%%ecx)\n\t"
      "pushl 8(%%ecx)\n\t"
      "pushl 4(%%ecx)\n\t"
      "pushl (%%ecx)\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%edx\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edi, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "+c"(arguments), "+d"(target)
      :
      : "esi", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  *moved = static_cast<int32_t>(arguments);
  return result;
}

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

uint32_t word(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <typename Function>
const void* address(Function function) {
  const void* raw;
  static_assert(sizeof raw == sizeof function, "a function's address is one word");
  std::memcpy(&raw, &function, sizeof raw);
  return raw;
}

// Calls one entry through the stub; false, with the reason, if it moved the stack.
class Caller {
 public:
  int32_t call(const char* what, const void* entry, const uint32_t (&words)[kWords]) {
    int32_t moved = 0;
    const int32_t result = callWithStackCheck(entry, words, &moved);
    if (moved != 0 && problem.empty()) {
      problem = std::string(what) + " returned with the stack pointer moved by " + std::to_string(moved) +
                " bytes: it pops its own arguments, where the caller must";
    }
    return result;
  }
  std::string problem;
};

CheckOutcome checkCallingConvention(const ModuleLibrary& library, uint32_t seed) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) return {false, layout.problem};
  Caller caller;
  ModuleDescription description{};
  caller.call("getModuleProperties", address(library.getModuleProperties()), {0, word(&description), 0, 0, 0, 0});
  const auto* bare = reinterpret_cast<HostModuleRecord*>(static_cast<uintptr_t>(static_cast<uint32_t>(
      caller.call("makeModule", address(library.makeModule()), {0, SE_MODULE_TYPE_PROCESSOR, 0, 0, 0, 0}))));
  if (bare != nullptr) caller.call("the dispatch entry", address(bare->dispatchEntry), {word(bare), OP_CLOSE, 0, 0, 0, 0});

  constexpr int32_t kBlock = 64;
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return {false, "makeModule answered null"};
  instance->answers.pinCount = layout.pinCount;
  instance->attachAudioBuffers(kBlock);
  const Stimulus stimulus = ordinaryStimulus(layout, kBlock, seed);
  for (size_t k = 0; k < layout.inputs.size(); ++k) {
    std::memcpy(instance->buffer(layout.inputs[k])->data(), stimulus.inputs[k].data(), kBlock * sizeof(float));
  }
  HostModuleRecord* record = instance->record();
  auto dispatch = [&](int32_t opcode, int32_t index, int32_t value, const void* ptr, float opt) {
    caller.call("the dispatch entry", address(record->dispatchEntry),
                {word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index),
                 static_cast<uint32_t>(value), word(ptr), word(opt)});
  };
  PinDescription pin{};
  dispatch(OP_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  dispatch(OP_BLOCK_SIZE, 0, kBlock, nullptr, 0.0f);
  dispatch(OP_DESCRIBE_PIN, 0, 0, &pin, 0.0f);
  dispatch(OP_OPEN, 0, 0, nullptr, 0.0f);
  dispatch(OP_PROCESS_SLOT, 0, 0, nullptr, 0.0f);
  // Every process function a module installs is reached: streaming, steady, one change.
  for (int32_t status : {PIN_STATUS_STREAMING, PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE, PIN_STATUS_STREAMING}) {
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      HostEvent event{};
      event.type = EVENT_PIN_STATUS;
      event.valueA = status;
      event.valueC = layout.pinIndex[static_cast<size_t>(layout.inputs[k])];
      caller.call("the event entry", address(record->eventEntry), {word(record->object), word(&event), 0, 0, 0, 0});
    }
    for (int block = 0; block < 3; ++block) {
      caller.call("the process entry", address(record->processEntry),
                  {word(record->object), 0, static_cast<uint32_t>(kBlock), 0, 0, 0});
    }
  }
  caller.call("the dispatch entry", address(record->dispatchEntry), {word(record), OP_CLOSE, 0, 0, 0, 0});
  instance->forget();
  if (!caller.problem.empty()) return {false, caller.problem};
  return {true, "every entry leaves its arguments to the caller, as the interface's convention has it"};
}

}  // namespace

std::vector<ValidationCheck> conventionChecks() {
  return {{"calling-convention", "every entry returns with the caller's stack pointer", checkCallingConvention}};
}

}  // namespace qvhost
