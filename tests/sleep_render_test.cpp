// Honouring HOST_SLEEP changes nothing that anyone can hear: a host that stops calling the
// process entry after a sleep request (until its next status event, keeping the output buffer as
// it was) renders bit for bit what a host renders that processes every block. The signals mix
// streaming, steady, one-change and silent stretches on both inputs; each block's pin statuses
// are derived from the samples as a host derives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace {

using qvtest::ModuleTest;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;

constexpr int32_t kBlock = 64;  // block size set with OP_BLOCK_SIZE, and every block's length
constexpr int32_t kUnknown = -100;  // the host's status of a pin before its first block

// ---- Signals ----

enum class Kind { kStreaming, kSteady, kOneChange, kSilent };
struct Stretch {
  Kind kind;
  int32_t samples;
};

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // A value from an exact grid, so that both targets build the same signal.
  float value(float low, float high) {
    return low + (high - low) * static_cast<float>(next() % 4097u) / 4096.0f;
  }

 private:
  uint32_t state_;
};

std::vector<float> buildSignal(const std::vector<Stretch>& stretches, int32_t length, float low,
                               float high, uint32_t seed) {
  Random random(seed);
  std::vector<float> signal;
  float held = 0.0f;
  for (const Stretch& stretch : stretches) {
    if (stretch.kind == Kind::kOneChange) held = random.value(low, high);
    if (stretch.kind == Kind::kSilent) held = 0.0f;
    for (int32_t i = 0; i < stretch.samples; ++i) {
      if (stretch.kind == Kind::kStreaming) held = random.value(low, high);
      signal.push_back(held);
    }
  }
  signal.resize(static_cast<size_t>(length), held);  // steady to the end
  return signal;
}

std::vector<Stretch> randomStretches(uint32_t seed, int32_t length) {
  Random random(seed);
  std::vector<Stretch> stretches;
  for (int32_t total = 0; total < length;) {
    const auto kind = static_cast<Kind>(random.next() % 4u);
    // Half the stretches end on a block boundary, the others inside a block.
    int32_t samples = kBlock * static_cast<int32_t>(1 + random.next() % 6u);
    if (random.next() % 2u == 0) samples += static_cast<int32_t>(random.next() % kBlock);
    stretches.push_back({kind, samples});
    total += samples;
  }
  return stretches;
}

// The host's view of one pin in one block: streaming if the samples differ inside the block,
// one change if they are constant but differ from the last sample of the block before, steady
// otherwise. Compared by bits, so a change of sign of zero is a change as well.
int32_t derivedStatus(const float* block, bool first, float lastBefore) {
  for (int32_t i = 1; i < kBlock; ++i) {
    if (qvhost::floatBits(block[i]) != qvhost::floatBits(block[0])) return PIN_STATUS_STREAMING;
  }
  if (first || qvhost::floatBits(block[0]) != qvhost::floatBits(lastBefore)) return PIN_STATUS_ONE_CHANGE;
  return PIN_STATUS_STEADY;
}

// ---- Hosts ----

struct Render {
  std::vector<uint32_t> output;           // bits of every output sample, block after block
  std::vector<bool> eventInBlock;         // any status event sent in the block
  std::vector<int32_t> inputStatus;       // the host's status of "Input" in the block
  std::vector<int32_t> clipStatus;        // and of "Clipfactor"
  std::vector<int32_t> reportedOutput;    // the last status reported for "Output" so far
  std::vector<bool> sleepRequestedInBlock;
  int32_t blocksSkipped = 0;             // blocks in which a process call was left out
};

class SleepRender : public ModuleTest {
 protected:
  // Renders the two signals block by block. `honourSleep`: stop calling the process entry after
  // HOST_SLEEP until the next status event. `calls`: the lengths of the process calls that
  // cover one block, which the host makes one after the other along the buffers.
  Render render(const std::vector<float>& input, const std::vector<float>& clip,
                bool honourSleep, const std::vector<int32_t>& calls) {
    Render result;
    auto instance = host.create();
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return result;
    instance->attachAudioBuffers(kBlock);
    instance->setBlockSize(kBlock);
    int32_t clock = 0;
    int32_t lastReported = kUnknown;
    instance->responder = [&](const qvhost::HostCall& call) -> std::optional<int32_t> {
      switch (call.opcode) {
        case HOST_SAMPLE_CLOCK: return clock;
        case HOST_PIN_BLOCK_START: return clock;  // every buffer holds the current block
        case HOST_PIN_STATUS:
          if (call.index == kOutputPin) lastReported = call.value;
          return 0;
        default: return std::nullopt;
      }
    };
    instance->open();

    const std::vector<const std::vector<float>*> signals{&input, &clip};
    int32_t hostStatus[2] = {kUnknown, kUnknown};
    bool asleep = false;
    const auto blocks = static_cast<int32_t>(input.size()) / kBlock;
    for (int32_t b = 0; b < blocks; ++b) {
      clock = b * kBlock;
      bool event = false;
      for (int32_t pin : {kInputPin, kClipPin}) {
        const float* samples = signals[static_cast<size_t>(pin)]->data() + clock;
        std::memcpy(instance->buffer(pin)->data(), samples, sizeof(float) * kBlock);
        const int32_t status = derivedStatus(samples, b == 0, b == 0 ? 0.0f : samples[-1]);
        if (status != hostStatus[pin] || status == PIN_STATUS_ONE_CHANGE) {
          instance->sendPinStatus(pin, status);
          event = true;
        }
        // A one change is over once it has been told; the pin is steady from then on.
        hostStatus[pin] = status == PIN_STATUS_ONE_CHANGE ? PIN_STATUS_STEADY : status;
        (pin == kInputPin ? result.inputStatus : result.clipStatus).push_back(status);
      }
      if (event) asleep = false;
      bool skipped = false;
      bool sleepRequested = false;
      int32_t offset = 0;
      for (const int32_t frames : calls) {
        // A host that honours the request stops at once, inside a block as well.
        if (honourSleep && asleep) {
          skipped = true;
        } else {
          instance->sleepRequested = false;
          instance->process(offset, frames);
          asleep = asleep || instance->sleepRequested;
          sleepRequested = sleepRequested || instance->sleepRequested;
        }
        offset += frames;
      }
      if (skipped) ++result.blocksSkipped;
      result.sleepRequestedInBlock.push_back(sleepRequested);
      result.eventInBlock.push_back(event);
      result.reportedOutput.push_back(lastReported);
      for (int32_t i = 0; i < kBlock; ++i) {
        result.output.push_back(qvhost::floatBits(instance->buffer(kOutputPin)->data()[i]));
      }
    }
    EXPECT_TRUE(instance->buffer(kOutputPin)->guardsIntact());
    return result;
  }

  static bool sameBlock(const Render& r, int32_t a, int32_t b) {
    return std::equal(r.output.begin() + a * kBlock, r.output.begin() + (a + 1) * kBlock,
                      r.output.begin() + b * kBlock);
  }

  void expectSameRender(const std::vector<float>& input, const std::vector<float>& clip,
                        const std::vector<int32_t>& calls) {
    const Render everyBlock = render(input, clip, false, calls);
    const Render sleeping = render(input, clip, true, calls);
    ASSERT_EQ(sleeping.output.size(), everyBlock.output.size());
    for (size_t i = 0; i < everyBlock.output.size(); ++i) {
      ASSERT_EQ(sleeping.output[i], everyBlock.output[i])
          << "sample " << i << " (block " << i / kBlock << ")";
    }
    // The comparison means something only if the sleeping host did sleep.
    EXPECT_GT(sleeping.blocksSkipped, static_cast<int32_t>(everyBlock.eventInBlock.size()) / 10);
  }
};

constexpr int32_t kScriptBlocks = 96;

// Both inputs, scripted so that every pairing of stretch kinds occurs, with some changes on
// block boundaries and some inside blocks; clip-factor stretches include silence (NaN output).
std::vector<float> scriptedInput() {
  using K = Kind;
  return buildSignal({{K::kStreaming, 5 * kBlock},
                      {K::kSteady, 6 * kBlock},
                      {K::kOneChange, 4 * kBlock},
                      {K::kOneChange, 3 * kBlock},
                      {K::kSilent, 5 * kBlock},
                      {K::kStreaming, 2 * kBlock + 17},
                      {K::kSteady, 5 * kBlock - 17},
                      {K::kOneChange, 8 * kBlock},
                      {K::kStreaming, 4 * kBlock},
                      {K::kSilent, 9 * kBlock},
                      {K::kOneChange, 2 * kBlock + 30},
                      {K::kStreaming, 6 * kBlock - 30},
                      {K::kOneChange, 10 * kBlock}},
                     kScriptBlocks * kBlock, -2.0f, 2.0f, 11);
}

std::vector<float> scriptedClip() {
  using K = Kind;
  return buildSignal({{K::kOneChange, 3 * kBlock},
                      {K::kStreaming, 7 * kBlock},
                      {K::kSteady, 4 * kBlock},
                      {K::kOneChange, 2 * kBlock},
                      {K::kStreaming, 6 * kBlock + 40},
                      {K::kSilent, 3 * kBlock - 40},
                      {K::kStreaming, 9 * kBlock},
                      {K::kOneChange, 5 * kBlock},
                      {K::kStreaming, 3 * kBlock + 5},
                      {K::kOneChange, 6 * kBlock - 5},
                      {K::kStreaming, 8 * kBlock},
                      {K::kSilent, 4 * kBlock}},
                     kScriptBlocks * kBlock, 0.01f, 12.0f, 23);
}

TEST_F(SleepRender, SleepingHostRendersTheSameForScriptedSignals) {
  const std::vector<float> input = scriptedInput();
  const std::vector<float> clip = scriptedClip();
  for (const std::vector<int32_t>& calls :
       {std::vector<int32_t>{kBlock}, std::vector<int32_t>{20, kBlock - 20}}) {
    SCOPED_TRACE("process calls per block: " + testing::PrintToString(calls));
    expectSameRender(input, clip, calls);
  }
}

TEST_F(SleepRender, SleepingHostRendersTheSameForRandomSignals) {
  constexpr int32_t kBlocks = 160;
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<float> input =
        buildSignal(randomStretches(seed * 2, kBlocks * kBlock), kBlocks * kBlock, -3.0f, 3.0f,
                    seed);
    const std::vector<float> clip =
        buildSignal(randomStretches(seed * 2 + 1, kBlocks * kBlock), kBlocks * kBlock, -1.0f,
                    20.0f, seed + 100);
    expectSameRender(input, clip, {kBlock});
  }
}

// Deciding the mode from "Input" alone would fail the property: while the input is steady and
// the clip factor streams, such an instance would sleep after the first block, and the output
// would stay frozen at that block until the next status event although it changes from block to
// block. The fixed instance streams there and reports "Output" as streaming.
TEST_F(SleepRender, StreamingClipFactorKeepsASteadyInputInstanceAwake) {
  const Render everyBlock = render(scriptedInput(), scriptedClip(), false, {kBlock});
  const Render sleeping = render(scriptedInput(), scriptedClip(), true, {kBlock});

  int32_t clipOnlyBlocks = 0;
  int32_t frozenBlocksThatDiffer = 0;
  int32_t frozenAt = -1;  // the block that an input-only instance would keep in its buffer
  for (int32_t b = 0; b < kScriptBlocks; ++b) {
    const auto at = static_cast<size_t>(b);
    const bool inputSteady = everyBlock.inputStatus[at] < PIN_STATUS_STREAMING;
    const bool clipStreams = everyBlock.clipStatus[at] >= PIN_STATUS_STREAMING;
    if (!inputSteady || everyBlock.eventInBlock[at]) {
      frozenAt = inputSteady ? b : -1;  // awake for this block; asleep after it if steady
      continue;
    }
    if (!clipStreams) continue;
    ++clipOnlyBlocks;
    SCOPED_TRACE("block " + std::to_string(b));
    EXPECT_GE(sleeping.reportedOutput[at], PIN_STATUS_STREAMING);
    EXPECT_FALSE(sleeping.sleepRequestedInBlock[at]);
    if (frozenAt >= 0 && !sameBlock(everyBlock, frozenAt, b)) ++frozenBlocksThatDiffer;
  }
  EXPECT_GT(clipOnlyBlocks, 0);
  EXPECT_GT(frozenBlocksThatDiffer, 0);
}

}  // namespace
