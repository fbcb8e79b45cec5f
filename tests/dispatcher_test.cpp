// The dispatcher, the process slot and the calls an instance makes to the host, driven through
// the record as a host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tests/support/patterned_record.h"

namespace {

using qvhost::HostCall;
using qvhost::HostedInstance;
using qvtest::ModuleTest;
using qvtest::PatternedRecord;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;

constexpr int32_t kFrames = 1024;

bool contains(const std::vector<int32_t>& codes, int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Gives the instance a steady, non-zero input, which puts it into static mode (processStatic) with the
// countdown at its block size.
void enterStaticMode(HostedInstance& instance) {
  instance.buffer(kInputPin)->fill(0.5f);
  instance.buffer(kClipPin)->fill(1.0f);
  instance.sendPinStatus(kInputPin, PIN_STATUS_STEADY);
}

// Processes one block and tells whether it ended with a sleep request.
bool blockEndsInSleep(HostedInstance& instance, int32_t frames) {
  instance.clearCalls();
  instance.process(0, frames);
  return contains(instance.opcodes(), HOST_SLEEP);
}

const ProcessSlotDescriptor* askForSlot(HostedInstance& instance) {
  const int32_t answer = instance.dispatch(OP_PROCESS_SLOT);
  return reinterpret_cast<const ProcessSlotDescriptor*>(static_cast<intptr_t>(answer));
}

TEST_F(ModuleTest, OpcodesWithoutActionAnswerZeroAndChangeNothing) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(kFrames);
  instance->open();
  instance->setBlockSize(4);
  const ProcessFunction streaming = instance->processEntry();

  const int32_t opcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 22, 1000, INT32_MAX, -1, -2, INT32_MIN};
  for (int32_t opcode : opcodes) {
    SCOPED_TRACE(opcode);
    HostModuleRecord before;
    std::memcpy(&before, instance->record(), sizeof before);
    PatternedRecord<16> scratch;
    instance->clearCalls();
    // Arguments that would show if the code were taken for an open, a rate, a size or a pin.
    EXPECT_EQ(instance->dispatch(opcode, 1, 77, scratch.data(), 22050.0f), 0);
    EXPECT_EQ(std::memcmp(&before, instance->record(), sizeof before), 0);
    for (size_t word = 0; word < scratch.size(); ++word) EXPECT_TRUE(scratch.untouched(word));
    EXPECT_TRUE(instance->calls().empty());
  }

  // Still streaming, and the block size is still 4: the countdown runs out after 4 samples.
  EXPECT_EQ(instance->processEntry(), streaming);
  enterStaticMode(*instance);
  EXPECT_FALSE(blockEndsInSleep(*instance, 3));
  EXPECT_TRUE(blockEndsInSleep(*instance, 1));
}

// The block size is taken as it comes: static_countdown_test.cpp shows every kind of size through
// the countdown that starts from it.
TEST_F(ModuleTest, EachInstanceKeepsItsOwnBlockSize) {
  auto small = openInstance(kFrames);
  auto large = openInstance(kFrames);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  small->setBlockSize(2);
  large->setBlockSize(6);
  enterStaticMode(*small);
  enterStaticMode(*large);
  EXPECT_TRUE(blockEndsInSleep(*small, 2));
  EXPECT_FALSE(blockEndsInSleep(*large, 2));
  EXPECT_FALSE(blockEndsInSleep(*large, 3));
  EXPECT_TRUE(blockEndsInSleep(*large, 1));
}

// One static descriptor for the library, rewritten for whichever instance asks; its slot always
// holds the function that the record's process entry holds.
TEST_F(ModuleTest, ProcessSlotDescriptorNamesTheAskingInstancesSlot) {
  auto first = host.create();
  auto second = host.create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->attachAudioBuffers(kFrames);

  const ProcessSlotDescriptor* descriptor = askForSlot(*first);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->kind, 1);
  EXPECT_EQ(descriptor->slotSize, 8);
  EXPECT_EQ(descriptor->tag, 1002);
  const ProcessSlot* firstSlot = descriptor->slot;
  ASSERT_NE(firstSlot, nullptr);
  const auto object = reinterpret_cast<uintptr_t>(first->object());
  EXPECT_GT(reinterpret_cast<uintptr_t>(firstSlot), object);
  EXPECT_LT(reinterpret_cast<uintptr_t>(firstSlot), object + 256);
  EXPECT_EQ(firstSlot->function, first->processEntry());
  EXPECT_EQ(firstSlot->adjust, 0);

  EXPECT_EQ(askForSlot(*second), descriptor);
  EXPECT_EQ(descriptor->slot->function, second->processEntry());
  EXPECT_NE(descriptor->slot, firstSlot);

  // The slot follows every change of the process function.
  first->open();
  EXPECT_EQ(askForSlot(*first), descriptor);
  EXPECT_EQ(descriptor->slot, firstSlot);
  EXPECT_EQ(firstSlot->function, first->processEntry());
  const ProcessFunction streaming = first->processEntry();
  enterStaticMode(*first);
  EXPECT_NE(first->processEntry(), streaming);
  EXPECT_EQ(firstSlot->function, first->processEntry());
  EXPECT_EQ(firstSlot->adjust, 0);

  // Every call rewrites all four words, whatever is in them, and asks the host nothing.
  first->clearCalls();
  auto* writable = const_cast<ProcessSlotDescriptor*>(descriptor);
  for (HostedInstance* asking : {second.get(), first.get()}) {
    std::memset(writable, 0x5A, sizeof *writable);
    EXPECT_EQ(askForSlot(*asking), descriptor);
    EXPECT_EQ(descriptor->kind, 1);
    EXPECT_EQ(descriptor->slotSize, 8);
    EXPECT_EQ(descriptor->tag, 1002);
    EXPECT_EQ(descriptor->slot->function, asking->processEntry());
  }
  EXPECT_EQ(descriptor->slot, firstSlot);
  EXPECT_TRUE(first->calls().empty());
  EXPECT_TRUE(second->calls().empty());
}

// The notice of a new process function goes out once the record already holds it, and it is
// the last thing that opening does.
TEST_F(ModuleTest, OpenNoticeComesAfterTheEntryHoldsTheNewFunction) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(kFrames);
  const ProcessFunction constructed = instance->processEntry();
  const ProcessSlot* slot = askForSlot(*instance)->slot;
  ProcessFunction atNotice = nullptr;
  ProcessFunction slotAtNotice = nullptr;
  instance->responder = [&](const HostCall& call) -> std::optional<int32_t> {
    if (call.opcode == HOST_PROCESS_CHANGED) {
      atNotice = call.record->processEntry;
      slotAtNotice = slot->function;
    }
    return std::nullopt;
  };
  EXPECT_EQ(instance->dispatch(OP_OPEN), 0);
  ASSERT_EQ(instance->opcodes(), (std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED}));
  EXPECT_NE(instance->processEntry(), constructed);
  EXPECT_EQ(atNotice, instance->processEntry());
  EXPECT_EQ(slotAtNotice, instance->processEntry());
}

TEST_F(ModuleTest, CloseAnswersOneAndCallsNothingInEveryStage) {
  enum class Stage { kConstructed, kOpened, kSteady, kWithoutCallback };
  for (Stage stage : {Stage::kConstructed, Stage::kOpened, Stage::kSteady, Stage::kWithoutCallback}) {
    SCOPED_TRACE(static_cast<int>(stage));
    auto instance = host.create(stage != Stage::kWithoutCallback);
    ASSERT_NE(instance, nullptr);
    instance->attachAudioBuffers(kFrames);
    if (stage != Stage::kConstructed) instance->open();
    if (stage == Stage::kSteady) enterStaticMode(*instance);
    instance->clearCalls();
    EXPECT_EQ(instance->close(), 1);
    EXPECT_TRUE(instance->calls().empty());
  }
}

// Part of the host contract: the seven opcodes with the arguments each carries.
void expectWithinContract(const HostCall& call, int32_t sampleClock) {
  SCOPED_TRACE(qvhost::describeHostCall(call));
  EXPECT_EQ(call.opt, 0.0f);
  switch (call.opcode) {
    case HOST_PIN_STATUS:
      EXPECT_EQ(call.index, kOutputPin);
      EXPECT_GE(call.value, PIN_STATUS_STEADY);
      EXPECT_LE(call.value, PIN_STATUS_STREAMING);
      EXPECT_EQ(call.ptrWord(), sampleClock);
      break;
    case HOST_PIN_BLOCK_START:
      EXPECT_GE(call.index, 0);
      EXPECT_LT(call.index, 3);
      EXPECT_EQ(call.value, 0);
      EXPECT_EQ(call.ptr, nullptr);
      break;
    case HOST_SAMPLE_CLOCK:
    case HOST_SLEEP:
    case HOST_PIN_COUNT:
    case HOST_PROCESS_CHANGED:
      EXPECT_EQ(call.index, 0);
      EXPECT_EQ(call.value, 0);
      EXPECT_EQ(call.ptr, nullptr);
      break;
    default:
      ADD_FAILURE() << "not an opcode that this module sends";
  }
}

// Every call to the host names the record of the instance that the host is calling into at
// that moment, and keeps to the host contract. Two instances run interleaved, so that a call
// made with the other instance's record would be seen.
TEST_F(ModuleTest, EveryHostCallComesWithTheCallingInstancesRecord) {
  constexpr int32_t kClock = 777;
  std::vector<std::unique_ptr<HostedInstance>> instances;
  for (int i = 0; i < 2; ++i) instances.push_back(host.create());
  const HostedInstance* active = nullptr;
  for (auto& instance : instances) {
    ASSERT_NE(instance, nullptr);
    instance->attachAudioBuffers(kFrames);
    instance->answers.sampleClock = kClock;
    instance->answers.blockStart[kInputPin] = kClock - 5;
    HostedInstance* self = instance.get();
    instance->responder = [&active, self](const HostCall& call) -> std::optional<int32_t> {
      EXPECT_EQ(active, self) << "call for another instance: " << qvhost::describeHostCall(call);
      EXPECT_EQ(call.record, self->record());
      return std::nullopt;
    };
  }
  auto drive = [&](HostedInstance& instance, auto&& step) {
    active = &instance;
    step(instance);
    active = nullptr;
  };
  auto everything = [](HostedInstance& instance) {
    instance.open();
    instance.setBlockSize(64);
    enterStaticMode(instance);
    instance.process(0, 64);
    instance.process(0, 64);
    instance.sendPinStatus(kInputPin, PIN_STATUS_STREAMING);
    instance.process(0, kFrames);
    instance.sendPinStatus(kClipPin, PIN_STATUS_STREAMING);
    instance.buffer(kInputPin)->fill(0.0f);
    instance.sendPinStatus(kInputPin, PIN_STATUS_ONE_CHANGE);
    instance.sendPinStatus(kClipPin, PIN_STATUS_STEADY);
    instance.process(0, kFrames);
  };
  drive(*instances[0], [](HostedInstance& i) { i.open(); });
  drive(*instances[1], everything);
  drive(*instances[0], [](HostedInstance& i) {
    i.setBlockSize(64);
    enterStaticMode(i);
    i.process(0, 128);
  });

  for (auto& instance : instances) {
    const std::vector<int32_t> codes = instance->opcodes();
    EXPECT_TRUE(contains(codes, HOST_SLEEP));
    EXPECT_TRUE(contains(codes, HOST_PIN_STATUS));
    for (const HostCall& call : instance->calls()) expectWithinContract(call, kClock);
  }
  for (auto& instance : instances) {
    drive(*instance, [](HostedInstance& i) { EXPECT_EQ(i.close(), 1); });
  }
}

}  // namespace
