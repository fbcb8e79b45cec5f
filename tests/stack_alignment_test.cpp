// Hosts built by other compilers call a 32-bit Windows library with the stack aligned to 4 bytes
// only. Every export, every record entry and every process function that the module hands out
// is called here on a stack misaligned by 4, 8 and 12 bytes; code that assumed more (an aligned
// SSE or AVX spill) would crash. The calls are also checked for the C calling convention (the
// caller removes the arguments), and their results against the same work done normally.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tools/hostlib/hosting/sample_bits.h"

extern "C" {
// Calls `function` with `count` 32-bit arguments on a stack that is 16-byte aligned minus
// `misalignment` at the call, as a host would; stores in *stackChange how far the callee moved
// the stack pointer (0 for the C convention) and answers what the callee left in eax.
uint32_t qvCallMisaligned(const void* function, const uint32_t* args, uint32_t count,
                          uint32_t misalignment, int32_t* stackChange);
// Records its own stack pointer on entry, to check the trampoline itself.
void qvRecordEntryStack();
uint32_t qvRecordedEntryStack;
}

asm(R"(
    .text
    .globl _qvCallMisaligned
_qvCallMisaligned:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  %esp, %edi              # the stack to return to
    movl  12(%ebp), %esi          # args
    movl  16(%ebp), %ecx          # count
    andl  $-16, %esp
    subl  $64, %esp               # room for 16 arguments, still 16-byte aligned
    subl  20(%ebp), %esp          # and now misaligned
    xorl  %edx, %edx
1:  cmpl  %ecx, %edx
    jae   2f
    movl  (%esi,%edx,4), %eax
    movl  %eax, (%esp,%edx,4)
    incl  %edx
    jmp   1b
2:  movl  %esp, %ebx              # callee-saved: where a C-convention callee leaves the stack
    call  *8(%ebp)
    movl  %esp, %ecx
    subl  %ebx, %ecx
    movl  24(%ebp), %edx
    movl  %ecx, (%edx)
    movl  %edi, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret

    .globl _qvRecordEntryStack
_qvRecordEntryStack:
    movl  %esp, _qvRecordedEntryStack
    ret
)");

namespace {

using qvhost::HostedInstance;
using qvtest::ModuleTest;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;

constexpr int32_t kFrames = 4096;  // long enough for every vector path and its tail
const uint32_t kMisalignments[] = {4, 8, 12};

uint32_t word(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }
uint32_t word(float value) { return qvhost::floatBits(value); }

template <typename Function>
uint32_t callMisaligned(uint32_t misalignment, Function function,
                        std::initializer_list<uint32_t> args) {
  const std::vector<uint32_t> words(args);
  int32_t stackChange = -1;
  const uint32_t answer =
      qvCallMisaligned(reinterpret_cast<const void*>(function), words.data(),
                       static_cast<uint32_t>(words.size()), misalignment, &stackChange);
  EXPECT_EQ(stackChange, 0) << "the callee removed its arguments: not the C calling convention";
  return answer;
}

// Inputs that reach every part of the transfer curve, and clip factors that vary with them.
void fillInputs(HostedInstance& instance) {
  float* input = instance.buffer(kInputPin)->data();
  float* clip = instance.buffer(kClipPin)->data();
  for (int32_t i = 0; i < kFrames; ++i) {
    input[i] = -6.0f + 12.0f * static_cast<float>(i) / kFrames;
    clip[i] = 0.01f + static_cast<float>(i % 97) * 0.5f;
  }
}

TEST(StackAlignment, TrampolineMisalignsTheStackAsAsked) {
  for (uint32_t misalignment : {0u, 4u, 8u, 12u}) {
    qvRecordedEntryStack = 0;
    callMisaligned(misalignment, &qvRecordEntryStack, {1, 2, 3});
    // On entry the return address is on the stack; the call happened 4 bytes above.
    EXPECT_EQ((qvRecordedEntryStack + 4) % 16, (16 - misalignment) % 16) << misalignment;
  }
}

TEST(StackAlignment, ExportsWorkOnAMisalignedStack) {
  const auto getModuleProperties = qvtest::ModuleUnderTest::getModuleProperties();
  const auto makeModule = qvtest::ModuleUnderTest::makeModule();
  for (uint32_t m : kMisalignments) {
    SCOPED_TRACE(m);
    ModuleDescription desc{};
    EXPECT_EQ(callMisaligned(m, getModuleProperties, {word(0), word(&desc)}), 1u);
    EXPECT_STREQ(desc.name, "Quorvantine");
    EXPECT_EQ(callMisaligned(m, getModuleProperties, {word(1), word(&desc)}), 0u);
    EXPECT_EQ(callMisaligned(m, makeModule, {word(1), word(1), 0, 0}), 0u);
    const uint32_t record = callMisaligned(m, makeModule, {word(0), word(1), 0, 0});
    ASSERT_NE(record, 0u);
    auto* made = reinterpret_cast<HostModuleRecord*>(static_cast<uintptr_t>(record));
    EXPECT_EQ(callMisaligned(m, made->dispatchEntry, {record, word(OP_CLOSE), 0, 0, 0, 0}), 1u);
  }
}

// The whole life of an instance, every call into it misaligned: preparation, every dispatcher
// path, the three process functions in turn, events of each kind, and the close. The output of
// each process function must equal that of an instance driven normally.
TEST_F(ModuleTest, InstanceWorksOnAMisalignedStackThroughout) {
  auto reference = openInstance(kFrames);
  ASSERT_NE(reference, nullptr);
  fillInputs(*reference);
  reference->process(0, kFrames);
  const std::vector<float> expected(reference->buffer(kOutputPin)->data(),
                                    reference->buffer(kOutputPin)->data() + kFrames);

  for (uint32_t m : kMisalignments) {
    SCOPED_TRACE(m);
    // makeModule itself is called misaligned above; this instance is made the usual way so
    // that the recording host answers its calls.
    auto instance = host.create();
    ASSERT_NE(instance, nullptr);
    HostModuleRecord* record = instance->record();
    const uint32_t self = word(record);
    const uint32_t object = word(record->object);
    auto dispatch = [&](int32_t opcode, int32_t index, int32_t value, uint32_t ptr, float opt) {
      return callMisaligned(m, record->dispatchEntry,
                            {self, word(opcode), word(index), word(value), ptr, word(opt)});
    };
    auto process = [&](int32_t offset, int32_t frames) {
      callMisaligned(m, record->processEntry, {object, word(offset), word(frames)});
    };
    auto event = [&](int32_t type, int32_t valueA, int32_t pin) {
      HostEvent sent{};
      sent.type = type;
      sent.valueA = valueA;
      sent.valueB = 0x18000;
      sent.valueC = pin;
      callMisaligned(m, record->eventEntry, {object, word(&sent)});
    };

    // Described and given buffers the way attachAudioBuffers does, but through misaligned calls.
    for (int32_t pin = 0; pin < 4; ++pin) {
      PinDescription description{};
      EXPECT_EQ(dispatch(OP_DESCRIBE_PIN, pin, 0, word(&description), 0.0f), pin < 3 ? 1u : 0u);
    }
    instance->attachAudioBuffers(kFrames);
    fillInputs(*instance);
    EXPECT_EQ(dispatch(OP_SAMPLE_RATE, 0, 0, 0, 48000.0f), 0u);
    EXPECT_EQ(dispatch(OP_BLOCK_SIZE, 0, kFrames, 0, 0.0f), 0u);
    EXPECT_EQ(dispatch(OP_HOOK_8, 3, 0, 0, 0.0f), 0u);
    EXPECT_EQ(dispatch(OP_HOOK_12, 1, 2, 0, 0.0f), 0u);
    EXPECT_EQ(dispatch(4, 0, 0, 0, 0.0f), 0u);
    EXPECT_EQ(dispatch(-1, 0, 0, 0, 0.0f), 0u);
    const auto* descriptor = reinterpret_cast<const ProcessSlotDescriptor*>(
        static_cast<uintptr_t>(dispatch(OP_PROCESS_SLOT, 0, 0, 0, 0.0f)));
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->slot->function, record->processEntry);

    // processNothing, before the open.
    process(0, kFrames);
    EXPECT_TRUE(qvhost::GuardedBuffer::isSentinel(instance->buffer(kOutputPin)->data()[0]));

    // The streaming function, after the open: whole blocks, offsets and short tails.
    const ProcessFunction constructed = record->processEntry;
    EXPECT_EQ(dispatch(OP_OPEN, 0, 0, 0, 0.0f), 0u);
    ASSERT_NE(record->processEntry, constructed);
    process(0, kFrames);
    EXPECT_EQ(std::memcmp(instance->buffer(kOutputPin)->data(), expected.data(),
                          sizeof(float) * kFrames), 0);
    instance->buffer(kOutputPin)->fill(0.0f);
    // Pieces at odd offsets and of odd lengths that together cover the block once.
    const int32_t cuts[] = {0, 1, 3, 7, 17, kFrames / 2, kFrames - 5, kFrames};
    for (size_t piece = 0; piece + 1 < sizeof cuts / sizeof cuts[0]; ++piece) {
      process(cuts[piece], cuts[piece + 1] - cuts[piece]);
    }
    EXPECT_EQ(std::memcmp(instance->buffer(kOutputPin)->data(), expected.data(),
                          sizeof(float) * kFrames), 0);

    // processStatic, after a steady status event, up to its sleep request.
    const ProcessFunction streaming = record->processEntry;
    event(EVENT_PIN_STATUS, PIN_STATUS_STEADY, kInputPin);
    ASSERT_NE(record->processEntry, streaming);
    instance->buffer(kOutputPin)->fill(0.0f);
    instance->clearCalls();
    process(0, kFrames);
    EXPECT_EQ(std::memcmp(instance->buffer(kOutputPin)->data(), expected.data(),
                          sizeof(float) * kFrames), 0);
    EXPECT_EQ(instance->opcodes(), (std::vector<int32_t>{HOST_SLEEP}));

    // The other event kinds, then back to streaming.
    event(EVENT_TYPE_2, 5, 0);
    event(7, 0, 0);
    event(EVENT_PIN_STATUS, PIN_STATUS_STREAMING, kClipPin);
    EXPECT_EQ(record->processEntry, streaming);
    EXPECT_TRUE(instance->buffer(kOutputPin)->guardsIntact());

    instance->clearCalls();
    EXPECT_EQ(dispatch(OP_CLOSE, 0, 0, 0, 0.0f), 1u);
    EXPECT_TRUE(instance->calls().empty());
    instance->forget();
  }
}

}  // namespace
