// A host that breaks its side of the contract: stray pin indexes, events before open, a pin count
// too large to allocate, a second open. Each must leave the instance sound; the sanitizer and
// valgrind runs of this suite catch any memory that is touched outside what the instance owns, or
// leaked. Process calls that go on after HOST_SLEEP are in static_countdown_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/host_calls.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::Calls;
using qvtest::ModuleTest;
using qvtest::blockStartCall;
using qvtest::clockCall;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;
using qvtest::pinCountCall;
using qvtest::processChangedCall;
using qvtest::sleepCall;
using qvtest::statusCall;

Calls steadyReport() {
  return {blockStartCall(kInputPin), clockCall(), clockCall(), statusCall(kOutputPin, 0, 0)};
}

class HostMisuse : public ModuleTest {
 protected:
  // An instance with buffers whose input holds a non-zero steady value; not yet opened.
  std::unique_ptr<qvhost::HostedInstance> prepared() {
    auto instance = host.create();
    instance->attachAudioBuffers(64);
    instance->buffer(kInputPin)->fill(0.5f);
    instance->buffer(kClipPin)->fill(0.5f);
    return instance;
  }
};

TEST_F(HostMisuse, StatusEventsForNoPinAreIgnored) {
  auto instance = prepared();
  const ProcessFunction constructed = instance->processEntry();
  instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);  // before OP_OPEN: no pins yet
  EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
  EXPECT_EQ(instance->processEntry(), constructed);

  instance->open();
  EXPECT_EQ(qvtest::takeCalls(*instance), (Calls{pinCountCall(), processChangedCall()}));
  const ProcessFunction streaming = instance->processEntry();
  for (const int32_t pin : {3, 4, -1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE("pin " + std::to_string(pin));
    instance->sendPinStatus(pin, PIN_STATUS_STEADY);
    EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
    EXPECT_EQ(instance->processEntry(), streaming);
  }
  instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);  // the pins themselves still work
  EXPECT_EQ(qvtest::takeCalls(*instance), steadyReport() + Calls{processChangedCall()});
}

// No array is made for a count that cannot be had: the instance keeps the function it had, finds
// no pin for any event, and goes on answering its dispatcher, opening again and closing.
TEST_F(HostMisuse, PinCountTooLargeToAllocateLeavesAUsableInstance) {
  for (const int32_t count : {INT32_MAX, 0x10000000, 0x05000000}) {
    SCOPED_TRACE("pin count " + std::to_string(count));
    auto instance = prepared();
    const ProcessFunction constructed = instance->processEntry();
    instance->answers.pinCount = count;
    instance->open();
    EXPECT_EQ(qvtest::takeCalls(*instance), Calls{pinCountCall()});
    EXPECT_EQ(instance->processEntry(), constructed);
    for (int32_t pin = 0; pin < 3; ++pin) instance->sendPinStatus(pin, PIN_STATUS_STEADY);
    instance->process(0, 64);
    EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
    EXPECT_TRUE(qvhost::GuardedBuffer::isSentinel(instance->buffer(kOutputPin)->data()[0]));
    PinDescription description{};
    EXPECT_TRUE(instance->describePin(0, &description));

    instance->answers.pinCount = 3;
    instance->open();
    EXPECT_EQ(qvtest::takeCalls(*instance), (Calls{pinCountCall(), processChangedCall()}));
    instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);
    EXPECT_EQ(qvtest::takeCalls(*instance), steadyReport() + Calls{processChangedCall()});
    EXPECT_EQ(instance->close(), 1);
  }
}

TEST_F(HostMisuse, FailedSecondOpenDropsTheOldPins) {
  auto instance = prepared();
  instance->open();
  instance->sendPinStatus(kInputPin, PIN_STATUS_STREAMING);
  const ProcessFunction streaming = instance->processEntry();
  instance->clearCalls();

  instance->answers.pinCount = INT32_MAX;
  instance->open();
  EXPECT_EQ(qvtest::takeCalls(*instance), Calls{pinCountCall()});
  for (int32_t pin = 0; pin < 3; ++pin) instance->sendPinStatus(pin, PIN_STATUS_STEADY);
  EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
  EXPECT_EQ(instance->processEntry(), streaming);  // the audio keeps flowing
  instance->process(0, 64);
  EXPECT_FALSE(qvhost::GuardedBuffer::isSentinel(instance->buffer(kOutputPin)->data()[0]));
  EXPECT_EQ(instance->close(), 1);
}

// A second open replaces the pins with fresh ones (statuses 0 again) when the host counts any,
// and keeps the old ones when it counts none. After it, the input's status was streaming in the
// old pins, so a clip-factor event shows which pins the evaluation reads.
struct SecondOpen {
  std::string name;
  int32_t secondCount;
  bool steadyBefore;  // the first pins left the instance in static mode
  Calls openCalls;
  Calls clipEventCalls;
};
void PrintTo(const SecondOpen& c, std::ostream* out) { *out << c.name; }

class HostMisuseSecondOpen : public HostMisuse,
                             public testing::WithParamInterface<SecondOpen> {};

TEST_P(HostMisuseSecondOpen, ReplacesThePinsWithoutLeakOrDanglingPin) {
  const SecondOpen& c = GetParam();
  auto instance = prepared();
  instance->open();
  if (c.steadyBefore) {
    instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);
  } else {
    instance->sendPinStatus(kInputPin, PIN_STATUS_STREAMING);
  }
  instance->clearCalls();

  instance->answers.pinCount = c.secondCount;
  instance->open();
  EXPECT_EQ(qvtest::takeCalls(*instance), c.openCalls);
  instance->sendPinStatus(kClipPin, PIN_STATUS_STEADY);
  EXPECT_EQ(qvtest::takeCalls(*instance), c.clipEventCalls);
  instance->sendPinStatus(3, PIN_STATUS_STREAMING);  // unbound or missing in every case
  EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
  EXPECT_EQ(instance->close(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, HostMisuseSecondOpen,
    testing::Values(
        SecondOpen{"SameCount", 3, false, {pinCountCall()},
                   steadyReport() + Calls{processChangedCall()}},
        SecondOpen{"MorePins", 4, false, {pinCountCall()},
                   steadyReport() + Calls{processChangedCall()}},
        SecondOpen{"FewerPins", 2, false, {pinCountCall()},
                   {blockStartCall(kInputPin), clockCall(), clockCall(), processChangedCall()}},
        SecondOpen{"NoPinsKeepsTheOldOnes", 0, false, {pinCountCall()},
                   {clockCall(), statusCall(kOutputPin, 2, 0)}},
        SecondOpen{"FromSteadyBackToStreaming", 3, true, {pinCountCall(), processChangedCall()},
                   steadyReport() + Calls{processChangedCall()}}),
    [](const auto& param) { return param.param.name; });

}  // namespace
