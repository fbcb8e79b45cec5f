// Static mode's countdown to HOST_SLEEP, through the process entry. A steady status event on
// "Input" installs processStatic and starts the countdown from the block size the host set last
// (taken as it comes: zero, negative and either 32-bit limit included); every call counts its
// frames down, a call that reaches 0 or below asks to sleep, and so does every call after it. The
// countdown stops at the 32-bit limits instead of wrapping. At the moment of each request the
// call's whole block is already in the output buffer. Runs against every kernel path.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "verification/clip_reference.h"
#include "tests/support/host_calls.h"
#include "tests/support/module_under_test.h"

namespace {

using qvhost::GuardedBuffer;
using qvtest::Calls;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;
using qvtest::sleepCall;

constexpr int32_t kCapacity = 2048;  // longest call of the table

struct CountdownCase {
  std::string name;
  std::optional<int32_t> blockSize;  // none: the size an instance starts with
  bool sizeBeforeOpen;               // OP_BLOCK_SIZE before OP_OPEN rather than after it
  std::vector<int32_t> frames;       // the process calls, in order
  std::vector<bool> sleeps;          // whether each call ends with HOST_SLEEP
};
void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

std::vector<CountdownCase> countdownCases() {
  const bool after = false;
  const bool before = true;
  const bool f = false;
  const bool t = true;
  return {
      // Calls that use up the block size exactly, in pieces, or at once.
      {"Size1024Calls1024", 1024, after, {1024, 1024}, {t, t}},
      {"Size1024Calls256", 1024, after, {256, 256, 256, 256, 256, 256}, {f, f, f, t, t, t}},
      {"Size1024Calls1000", 1024, after, {1000, 1000, 1000}, {f, t, t}},
      {"Size1024OneCall2048", 1024, after, {2048}, {t}},
      {"Size256Calls256", 256, after, {256, 256}, {t, t}},
      {"Size256Calls100", 256, after, {100, 100, 100}, {f, f, t}},
      {"Size256Calls1000", 256, after, {1000}, {t}},
      {"Size3000CallsOfAFullBuffer", 3000, after, {1024, 1024, 951, 1}, {f, f, f, t}},
      {"Size6SetBeforeOpen", 6, before, {5, 1, 1}, {f, t, t}},
      {"Size1", 1, after, {0, 1}, {f, t}},
      {"DefaultSizeIs1024", std::nullopt, after, {1023, 1}, {f, t}},
      // A call of 0 leaves the countdown where it is; a negative count raises it.
      {"Size1024EmptyCallsChangeNothing", 1024, after, {0, 1023, 0, 1, 0}, {f, f, f, t, t}},
      {"Size1024EmptyCallsAfterAStart", 1024, after, {1023, 0, 1, 0}, {f, f, t, t}},
      {"Size1024NegativeCallsCountBack", 1024, after, {-256, 1024, 256}, {f, f, t}},
      {"Size1024ANegativeCountRaisesIt", 1024, after, {-5, 1024, 5}, {f, f, t}},
      // A block size of 0 or below is already used up: every call asks to sleep.
      {"Size0SleepsFromTheFirstEmptyCall", 0, after, {0, 0, 256}, {t, t, t}},
      {"Size0ShortCalls", 0, after, {0, 0, 1}, {t, t, t}},
      {"Size0Alone", 0, after, {0}, {t}},
      {"Size0SetBeforeOpen", 0, before, {-5, 5}, {f, t}},
      {"NegativeSize", -5, after, {0, 1}, {t, t}},
      {"NegativeSizeOneCall", -7, after, {0}, {t}},
      {"NegativeSizeNegativeCall", -5, after, {-5}, {t}},
      {"NegativeSizeSetBeforeOpen", -5, before, {0, 7}, {t, t}},
      // The 32-bit limits: the countdown stays at the lowest value, so the requests go on, and a
      // negative count at the highest value never wraps it into a request.
      {"LowestSizeStaysAsleep", INT32_MIN, after, {1, 1, 1}, {t, t, t}},
      {"NearLowestSizeShortCalls", INT32_MIN + 1, after, {1, 1, 1}, {t, t, t}},
      {"NearLowestSizeCallsOf64", INT32_MIN + 1, after, {64, 64, 64}, {t, t, t}},
      {"HighestSizeNegativeCalls", INT32_MAX, after, {-1, -1, -1}, {f, f, f}},
      {"HighestSizeNegativeCallsThenOne", INT32_MAX, after, {-1, -1, 1}, {f, f, f}},
      {"NearHighestSizeLowestCalls", INT32_MAX - 1, after, {INT32_MIN, INT32_MIN, INT32_MIN},
       {f, f, f}},
  };
}

class Countdown : public qvtest::ModuleTest, public testing::WithParamInterface<CountdownCase> {
 protected:
  // A ramp through the interesting range with a clip factor that varies from sample to sample,
  // and 0.5, not zero, as the input's current sample (clock 0, element 0).
  void fillInputs(qvhost::HostedInstance& instance) {
    float* in = instance.buffer(kInputPin)->data();
    float* clip = instance.buffer(kClipPin)->data();
    for (int32_t i = 0; i < kCapacity; ++i) {
      in[i] = static_cast<float>(i - kCapacity / 2) / 256.0f;
      clip[i] = 0.01f + static_cast<float>(i % 97);
    }
    in[0] = 0.5f;
    instance.answers.sampleClock = 0;
    instance.answers.blockStart[kInputPin] = 0;
  }
};

TEST_P(Countdown, SleepsFromTheCallThatUsesUpTheBlockSize) {
  const CountdownCase& c = GetParam();
  ASSERT_EQ(c.frames.size(), c.sleeps.size());
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(kCapacity);
  fillInputs(*instance);
  // `index`, `ptr` and `opt` are not part of the request.
  auto setSize = [&] {
    if (c.blockSize) {
      EXPECT_EQ(instance->dispatch(OP_BLOCK_SIZE, 9, *c.blockSize, nullptr, 3.0f), 0);
    }
  };
  if (c.sizeBeforeOpen) setSize();
  instance->open();
  if (!c.sizeBeforeOpen) setSize();
  instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);
  instance->clearCalls();

  GuardedBuffer& out = *instance->buffer(kOutputPin);
  const float* in = instance->buffer(kInputPin)->data();
  const float* clip = instance->buffer(kClipPin)->data();
  int32_t currentFrames = 0;
  int32_t unwrittenAtSleep = -1;
  instance->responder = [&](const qvhost::HostCall& call) -> std::optional<int32_t> {
    if (call.opcode == HOST_SLEEP) {
      unwrittenAtSleep = 0;
      for (int32_t i = 0; i < currentFrames; ++i) unwrittenAtSleep += GuardedBuffer::isSentinel(out.data()[i]);
    }
    return std::nullopt;
  };

  for (size_t n = 0; n < c.frames.size(); ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(c.frames[n]) + " samples");
    out.fill(GuardedBuffer::sentinel());
    currentFrames = c.frames[n];
    unwrittenAtSleep = -1;
    instance->process(0, c.frames[n]);
    // takeCalls also checks the record and opt 0 of every call.
    EXPECT_EQ(qvtest::takeCalls(*instance), c.sleeps[n] ? Calls{sleepCall()} : Calls{});
    if (c.sleeps[n]) {
      EXPECT_EQ(unwrittenAtSleep, 0) << "samples of the block unwritten at HOST_SLEEP";
    }
    for (int32_t i = 0; i < kCapacity; ++i) {
      if (i < c.frames[n]) {
        ASSERT_TRUE(qvtest::sameSample(qvtest::referenceClip(in[i], clip[i]), out.data()[i]))
            << "output sample " << i << ": " << qvtest::sampleText(out.data()[i]);
      } else {
        ASSERT_TRUE(GuardedBuffer::isSentinel(out.data()[i])) << "output sample " << i << " was written";
      }
    }
    EXPECT_TRUE(out.guardsIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndCalls, Countdown, testing::ValuesIn(countdownCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
