// Host events reaching the pins, the current sample of an audio pin and a pin's status report,
// seen from a module of the tests' own so that every notification shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/declaring_module.h"
#include "tests/support/host_calls.h"
#include "tests/support/module_under_test.h"

namespace {

using qvtest::Call;
using qvtest::Calls;
using qvtest::DeclaringModule;
using qvtest::ModuleTest;
using Notification = DeclaringModule::Notification;

// Three audio pins bound to members, like Module's, and a fourth host pin left unbound.
class PinEvents : public qvtest::ModuleTest {
 protected:
  void SetUp() override {
    instance = DeclaringModule::make(host, {qvtest::declaration(PIN_TYPE_AUDIO, &buffers[0]),
                                            qvtest::declaration(PIN_TYPE_AUDIO, &buffers[1]),
                                            qvtest::declaration(PIN_TYPE_AUDIO, &buffers[2])});
    instance->answers.pinCount = 4;
    instance->open();
    instance->clearCalls();
  }
  DeclaringModule& module() { return DeclaringModule::of(*instance); }
  void send(int32_t type, int32_t valueA, int32_t valueB, int32_t valueC, int32_t timeStamp = 0) {
    HostEvent event{};
    event.timeStamp = timeStamp;
    event.type = type;
    event.valueA = valueA;
    event.valueB = valueB;
    event.valueC = valueC;
    event.reserved = 0x5A5A5A5A;
    instance->sendEvent(event);
  }
  std::vector<int32_t> statuses() {
    std::vector<int32_t> now;
    for (int32_t i = 0; i < 3; ++i) now.push_back(module().getPin(i)->status);
    return now;
  }

  float* buffers[3] = {};
  std::unique_ptr<qvhost::HostedInstance> instance;
};

TEST_F(PinEvents, StatusIsStoredBeforeTheNotificationAndOnlyOneDecays) {
  struct Case {
    int32_t delivered;
    int32_t afterwards;
  };
  for (const Case c : {Case{PIN_STATUS_ONE_CHANGE, PIN_STATUS_STEADY},
                       Case{PIN_STATUS_STREAMING, PIN_STATUS_STREAMING}, Case{7, 7},
                       Case{PIN_STATUS_STEADY, PIN_STATUS_STEADY}, Case{-1, -1}}) {
    SCOPED_TRACE("status " + std::to_string(c.delivered));
    module().notifications.clear();
    send(EVENT_PIN_STATUS, c.delivered, 0, 1);
    EXPECT_EQ(module().notifications,
              (std::vector<Notification>{{1, {0, c.delivered, 0}}}));
    EXPECT_EQ(statuses(), (std::vector<int32_t>{0, c.afterwards, 0}));
  }
  EXPECT_TRUE(qvtest::takeCalls(*instance).empty());
}

TEST_F(PinEvents, OneChangeIsGoneForTheNextEventOnAnotherPin) {
  send(EVENT_PIN_STATUS, PIN_STATUS_ONE_CHANGE, 0, 0);
  send(EVENT_PIN_STATUS, PIN_STATUS_STREAMING, 0, 2);
  send(EVENT_PIN_STATUS, PIN_STATUS_ONE_CHANGE, 0, 0);
  send(EVENT_PIN_STATUS, PIN_STATUS_STEADY, 0, 1);
  EXPECT_EQ(module().notifications, (std::vector<Notification>{{0, {1, 0, 0}},
                                                               {2, {0, 0, 2}},
                                                               {0, {1, 0, 2}},
                                                               {1, {0, 0, 2}}}));
}

TEST_F(PinEvents, TypeTwoPassesTheLowHalfOfValueBSignExtended) {
  struct Case {
    uint32_t valueB;
    int32_t passed;
  };
  for (const Case c : {Case{0xABCDFFFFu, -1}, Case{0x12348000u, -32768},
                       Case{0xFFFF7FFFu, 32767}, Case{0x00010000u, 0}, Case{5u, 5}}) {
    module().type2Events.clear();
    send(EVENT_TYPE_2, 123456, static_cast<int32_t>(c.valueB), 0, -5);
    ASSERT_EQ(module().type2Events.size(), 1u);
    EXPECT_EQ(module().type2Events[0].timeStamp, -5);
    EXPECT_EQ(module().type2Events[0].valueA, 123456);
    EXPECT_EQ(module().type2Events[0].valueB, c.passed) << std::hex << c.valueB;
  }
  EXPECT_TRUE(module().notifications.empty());
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 0, 0}));
}

// Other event types, and status events without a bound pin to go to (an index outside the host's
// count, a host pin that no declaration bound): nothing is notified, stored or called.
TEST_F(PinEvents, EventsWithoutATargetDoNothing) {
  for (const int32_t type : {1, 3, 6, -1, INT32_MAX, INT32_MIN}) {
    send(type, PIN_STATUS_STREAMING, -1, 0);
  }
  for (const int32_t pin : {3, 4, -1, INT32_MAX, INT32_MIN}) {
    send(EVENT_PIN_STATUS, PIN_STATUS_STREAMING, 0, pin);
  }
  EXPECT_TRUE(module().notifications.empty());
  EXPECT_TRUE(module().type2Events.empty());
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_TRUE(qvtest::takeCalls(*instance).empty());
}

TEST_F(ModuleTest, StatusEventsBeforeOpenOrWithoutPinsAreIgnored) {
  float* member = nullptr;
  for (const int32_t count : {0, -1}) {
    auto instance = DeclaringModule::make(host, {qvtest::declaration(PIN_TYPE_AUDIO, &member)});
    instance->answers.pinCount = count;
    HostEvent event{};
    event.type = EVENT_PIN_STATUS;
    instance->sendEvent(event);  // before OP_OPEN
    instance->open();
    instance->sendEvent(event);  // opened without pins
    EXPECT_TRUE(DeclaringModule::of(*instance).notifications.empty());
  }
}

// currentValue reads element (clock - block start) of the buffer now in the pin's variable,
// asking for the block start first; the difference is taken as 32-bit, wrapping included.
TEST_F(PinEvents, CurrentValueIndexesByClockMinusBlockStart) {
  float samples[128];
  for (int i = 0; i < 128; ++i) samples[i] = static_cast<float>(i) - 64.0f;
  buffers[1] = samples + 64;
  struct Case {
    int32_t blockStart;
    int32_t clock;
    int32_t element;
  };
  for (const Case c : {Case{960, 1000, 40}, Case{0, 0, 0}, Case{1000, 990, -10},
                       Case{INT32_MAX - 4, INT32_MIN + 5, 10}}) {
    SCOPED_TRACE("block start " + std::to_string(c.blockStart) + ", clock " +
                 std::to_string(c.clock));
    instance->answers.blockStart = {{1, c.blockStart}};
    instance->answers.sampleClock = c.clock;
    EXPECT_EQ(module().getPin(1)->currentValue(), static_cast<float>(c.element));
    EXPECT_EQ(qvtest::takeCalls(*instance),
              (Calls{qvtest::blockStartCall(1), qvtest::clockCall()}));
  }
}

// A repeated audio pin has no member: its buffer is the address that the host answered at open.
TEST_F(ModuleTest, CurrentValueOfARepeatedPinReadsTheBufferFromOpen) {
  float samples[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  float* member = nullptr;
  auto instance = DeclaringModule::make(
      host, {qvtest::declaration(PIN_TYPE_AUDIO, &member, PIN_FLAG_REPEATS)});
  instance->answers.pinCount = 2;
  instance->answers.pinBuffer = {{1, reinterpret_cast<intptr_t>(samples)}};
  instance->open();
  instance->answers.blockStart = {{1, 100}};
  instance->answers.sampleClock = 105;
  EXPECT_EQ(DeclaringModule::of(*instance).getPin(1)->currentValue(), 5.0f);
}

TEST_F(PinEvents, SendStatusReportsOnceAndKeepsThePinsOwnStatus) {
  send(EVENT_PIN_STATUS, 7, 0, 2);
  instance->clearCalls();
  instance->responder = [](const qvhost::HostCall& call) -> std::optional<int32_t> {
    if (call.opcode == HOST_PIN_STATUS) return 77;
    return std::nullopt;
  };
  for (const int32_t clock : {5000, -3}) {
    EXPECT_EQ(module().getPin(2)->sendStatus(clock, PIN_STATUS_STREAMING), 77);
    EXPECT_EQ(qvtest::takeCalls(*instance), (Calls{qvtest::statusCall(2, 2, clock)}));
  }
  EXPECT_EQ(module().getPin(2)->status, 7);
}

}  // namespace
