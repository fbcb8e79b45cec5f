// Module's reaction to status events, through its exports: the status reported for "Output",
// the host calls in their order, and the process function chosen (the countdown to HOST_SLEEP that
// static mode runs is in static_countdown_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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
using qvtest::processChangedCall;
using qvtest::sleepCall;
using qvtest::statusCall;

constexpr int32_t kClock = 1000;
constexpr int32_t kBlockStart = 960;  // the input's current sample is element 40
constexpr int32_t kCurrentElement = kClock - kBlockStart;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSmallestDenormal = std::numeric_limits<float>::denorm_min();

// The calls of one evaluation that reads the input's sample, up to and including the report.
Calls readingReport(int32_t reported) {
  return {blockStartCall(kInputPin), clockCall(), clockCall(), statusCall(kOutputPin, reported, kClock)};
}
// The calls of one evaluation that does not read it.
Calls streamingReport(int32_t reported) { return {clockCall(), statusCall(kOutputPin, reported, kClock)}; }

struct PinStatus {
  int32_t pin;
  int32_t status;
};

struct Row {
  std::string name;
  std::vector<PinStatus> before;  // events that set the mode and the other pins' statuses
  PinStatus event;                // the event under test
  float sample;                   // the input's current sample
  Calls calls;                    // of the event under test
  bool streamingAfterwards;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> decisionRows() {
  const PinStatus steady{kInputPin, PIN_STATUS_STEADY};
  const PinStatus clipStreams{kClipPin, PIN_STATUS_STREAMING};
  const Calls changed{processChangedCall()};
  return {
      // The input streams: reported as it is, the sample is not read.
      {"InputStreamsWhileStreaming", {}, {kInputPin, 2}, 0.5f, streamingReport(2), true},
      {"InputStreamsWithThreeFromSteady", {steady}, {kInputPin, 3}, 0.5f,
       streamingReport(3) + changed, true},
      // The input does not stream: static mode; a zero sample is reported as one change.
      {"SteadyAtZero", {}, {kInputPin, 0}, 0.0f, readingReport(1) + changed, false},
      {"SteadyAtNegativeZeroFromSteady", {steady}, {kInputPin, 0}, -0.0f, readingReport(1), false},
      {"SteadyNonZero", {}, {kInputPin, 0}, 0.5f, readingReport(0) + changed, false},
      {"SteadyNaNIsNotZero", {}, {kInputPin, 0}, kNaN, readingReport(0) + changed, false},
      {"SteadyDenormalIsNotZero", {}, {kInputPin, 0}, kSmallestDenormal, readingReport(0) + changed,
       false},
      {"OneChangeNonZero", {}, {kInputPin, 1}, 0.5f, readingReport(1) + changed, false},
      {"OneChangeAtZero", {}, {kInputPin, 1}, 0.0f, readingReport(1) + changed, false},
      {"NegativeStatusNonZero", {}, {kInputPin, -1}, 0.5f, readingReport(-1) + changed, false},
      {"NegativeStatusAtZero", {}, {kInputPin, -1}, -0.0f, readingReport(1) + changed, false},
      // A streaming clip factor keeps the instance streaming whatever the input does; the
      // input's own status wins when it streams as well.
      {"ClipStreamsInputSteady", {clipStreams}, {kInputPin, 0}, 0.5f, streamingReport(2), true},
      {"ClipStreamsInputAtZero", {clipStreams}, {kInputPin, 0}, 0.0f, streamingReport(2), true},
      {"ClipStreamsInputOneChange", {clipStreams}, {kInputPin, 1}, 0.5f, streamingReport(2), true},
      {"ClipStreamsInputNegative", {clipStreams}, {kInputPin, -1}, 0.5f, streamingReport(2), true},
      {"ClipStreamsInputStreamsWithThree", {clipStreams}, {kInputPin, 3}, 0.5f, streamingReport(3),
       true},
      {"ClipStartsStreamingFromSteady", {steady}, {kClipPin, 5}, 0.5f, streamingReport(2) + changed,
       true},
      {"ClipStopsStreaming", {clipStreams, steady}, {kClipPin, 0}, 0.5f, readingReport(0) + changed,
       false},
      {"ClipOneChangeIsNotStreaming", {steady}, {kClipPin, 1}, 0.5f, readingReport(0), false},
      // Events on other pins run the same evaluation from the input's status.
      {"OutputEventWhileInputStreams", {{kInputPin, 2}}, {kOutputPin, 0}, 0.5f, streamingReport(2),
       true},
      {"InputOneChangeIsGoneForAClipEvent", {{kInputPin, 1}}, {kClipPin, 0}, 0.5f, readingReport(0),
       false},
  };
}

class DecisionTable : public ModuleTest, public testing::WithParamInterface<Row> {};

constexpr int32_t kBlockSize = 64;

// Every row also checks the mode afterwards by processing: 32 samples go by between the events
// that set the mode and the event under test, so an evaluation that chose static mode shows that it restarted
// the countdown from the block size (63 more samples stay quiet, the 64th brings HOST_SLEEP),
// and a streaming one that no sleep request comes at all.
TEST_P(DecisionTable, ReportsChoosesAndCallsInOrder) {
  const Row& row = GetParam();
  auto instance = openInstance(kBlockSize);
  ASSERT_NE(instance, nullptr);
  const ProcessFunction streaming = instance->processEntry();
  instance->setBlockSize(kBlockSize);
  instance->answers.sampleClock = kClock;
  instance->answers.blockStart = {{kInputPin, kBlockStart}};
  // Every other element differs from the current one in being zero or not.
  instance->buffer(kInputPin)->fill(row.sample == 0.0f ? 0.25f : 0.0f);
  instance->buffer(kInputPin)->data()[kCurrentElement] = row.sample;
  instance->buffer(kClipPin)->fill(0.5f);
  for (const PinStatus& before : row.before) instance->sendPinStatus(before.pin, before.status);
  instance->process(0, 32);
  instance->clearCalls();

  instance->sendPinStatus(row.event.pin, row.event.status);
  EXPECT_EQ(qvtest::takeCalls(*instance), row.calls);

  EXPECT_EQ(instance->processEntry() == streaming, row.streamingAfterwards);
  instance->process(0, kBlockSize - 1);
  EXPECT_EQ(qvtest::takeCalls(*instance), Calls{});
  instance->process(0, 1);
  EXPECT_EQ(qvtest::takeCalls(*instance), row.streamingAfterwards ? Calls{} : Calls{sleepCall()});
}

INSTANTIATE_TEST_SUITE_P(Evaluations, DecisionTable, testing::ValuesIn(decisionRows()),
                         [](const auto& param) { return param.param.name; });

// One path through every transition of the modes, with the exact calls of each step.
TEST_F(ModuleTest, WalksEveryTransitionOfTheModes) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(4096);
  instance->buffer(kInputPin)->fill(0.5f);
  instance->buffer(kClipPin)->fill(0.5f);
  instance->answers.sampleClock = kClock;
  auto calls = [&] { return qvtest::takeCalls(*instance); };
  auto steadyReport = readingReport(PIN_STATUS_STEADY);

  instance->open();  // unopened -> streaming
  EXPECT_EQ(calls(), (Calls{qvtest::pinCountCall(), processChangedCall()}));
  instance->sendPinStatus(kInputPin, PIN_STATUS_STREAMING);  // streaming -> streaming
  EXPECT_EQ(calls(), streamingReport(2));
  instance->process(0, 4096);
  EXPECT_EQ(calls(), Calls{});
  instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);  // streaming -> counting
  EXPECT_EQ(calls(), steadyReport + Calls{processChangedCall()});
  instance->process(0, 1000);  // counting -> counting
  EXPECT_EQ(calls(), Calls{});
  instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);  // counting -> counting from 1024 again
  EXPECT_EQ(calls(), steadyReport);
  instance->process(0, 1000);
  EXPECT_EQ(calls(), Calls{});
  instance->process(0, 24);  // counting -> run out
  EXPECT_EQ(calls(), Calls{sleepCall()});
  instance->process(0, 1);  // run out -> run out
  EXPECT_EQ(calls(), Calls{sleepCall()});
  instance->sendPinStatus(kClipPin, PIN_STATUS_STEADY);  // run out -> counting again
  EXPECT_EQ(calls(), steadyReport);
  instance->process(0, 1023);
  EXPECT_EQ(calls(), Calls{});
  instance->sendPinStatus(kInputPin, PIN_STATUS_STREAMING);  // steady -> streaming
  EXPECT_EQ(calls(), streamingReport(2) + Calls{processChangedCall()});
  instance->process(0, 4096);
  instance->process(0, 4096);
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(instance->close(), 1);  // the fixture checks that nothing called afterwards
}

}  // namespace
