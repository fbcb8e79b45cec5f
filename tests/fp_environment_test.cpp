// The floating-point environment belongs to the host. Every entry of the module (the two exports,
// the dispatcher, the event entry, the process entry) returns with the x87 control word and the
// MXCSR as the host set them, and every call the module makes into the host finds them so too.
// The module evaluates under the host's environment: its results are those of the host's
// rounding, flush-to-zero stores a subnormal result as a zero of its sign, denormals-are-zero
// reads a subnormal input as one. One table of environments serves every test; the suite runs
// against every kernel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/fp_control.h"
#include "tests/support/module_under_test.h"
#include "tools/hostlib/hosting/fp_control_state.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "verification/clip_reference.h"

namespace {

using qvhost::FpControlState;
using qvtest::ModuleUnderTest;
using qvtest::kClipPin;
using qvtest::kInputPin;
using qvtest::kOutputPin;
using qvtest::referenceClip;
using qvtest::sameSample;
using qvtest::sampleText;

using platform::kMxcsrDenormalsAreZero;
using platform::kMxcsrFlags;
using platform::kMxcsrFlushToZero;
using platform::kMxcsrInexactFlag;
using platform::kMxcsrInexactMask;
using platform::kMxcsrMasks;
using platform::kMxcsrRoundDown;
using platform::kMxcsrRounding;
using platform::kMxcsrRoundTowardZero;
using platform::kMxcsrRoundUp;
using platform::kX87Masks;
using platform::kX87Precision24;
using platform::kX87Precision53;
using platform::kX87Precision64;
using platform::kX87PrecisionMask;
using platform::kX87ReservedBit;
using platform::kX87RoundDown;
using platform::kX87Rounding;
using platform::kX87RoundTowardZero;
using platform::kX87RoundUp;

// Every bit of a register, for an environment that replaces the whole of it.
constexpr uint16_t kX87All = 0xFFFF;
constexpr uint32_t kMxcsrAll = 0xFFFFFFFFu;
constexpr uint16_t kX87AllMasks = kX87Masks | kX87ReservedBit;
constexpr uint16_t kX87PrecisionAndRounding = kX87PrecisionMask | kX87Rounding;

// Which inputs an environment may be fed: sources of exceptions that it leaves unmasked would
// trap in the test's own arithmetic as well as in the module's.
enum class Inputs { kAudio, kEverything };

// A host's environment, made from the one the program starts with: bits cleared, then set. The
// MXCSR exception flags are cleared unless an environment sets them.
struct Environment {
  const char* name;
  uint16_t x87Clear, x87Set;
  uint32_t mxcsrClear, mxcsrSet;
  Inputs inputs;
};

const Environment kEnvironments[] = {
    {"as the host starts", 0, 0, 0, 0, Inputs::kEverything},
    {"flush to zero", 0, 0, 0, kMxcsrFlushToZero, Inputs::kEverything},
    {"denormals are zero", 0, 0, 0, kMxcsrDenormalsAreZero, Inputs::kEverything},
    {"both flush modes", 0, 0, 0, kMxcsrFlushToZero | kMxcsrDenormalsAreZero, Inputs::kEverything},
    {"SSE rounding down", 0, 0, kMxcsrRounding, kMxcsrRoundDown, Inputs::kEverything},
    {"SSE rounding up", 0, 0, kMxcsrRounding, kMxcsrRoundUp, Inputs::kEverything},
    {"SSE rounding toward zero", 0, 0, kMxcsrRounding, kMxcsrRoundTowardZero, Inputs::kEverything},
    {"x87 at 24 bits", kX87PrecisionMask, kX87Precision24, 0, 0, Inputs::kEverything},
    {"x87 at 64 bits, rounding toward zero", kX87PrecisionAndRounding, kX87Precision64 | kX87RoundTowardZero, 0, 0,
     Inputs::kEverything},
    {"everything at once", kX87PrecisionAndRounding, kX87Precision24 | kX87RoundTowardZero, kMxcsrRounding,
     kMxcsrRoundTowardZero | kMxcsrFlushToZero | kMxcsrDenormalsAreZero, Inputs::kEverything},
    // Whole states with every flag of the masked exceptions raised already: arithmetic can only
    // raise flags, so the whole MXCSR must read back exactly as it was set.
    {"nearest, all masked, all flags raised", kX87All, kX87AllMasks | kX87Precision64, kMxcsrAll,
     kMxcsrMasks | kMxcsrFlags, Inputs::kEverything},
    {"toward zero, flush to zero, denormals are zero, all flags raised", kX87All,
     kX87AllMasks | kX87Precision24 | kX87RoundDown, kMxcsrAll,
     kMxcsrMasks | kMxcsrFlags | kMxcsrRoundTowardZero | kMxcsrFlushToZero | kMxcsrDenormalsAreZero,
     Inputs::kEverything},
    {"down, x87 at 53 bits rounding up, all flags raised", kX87All,
     kX87AllMasks | kX87Precision53 | kX87RoundUp, kMxcsrAll, kMxcsrMasks | kMxcsrFlags | kMxcsrRoundDown,
     Inputs::kEverything},
    // Every exception but inexact unmasked: audio raises none of them, and a kernel that
    // computed padding lanes or touched samples outside the block would trap here.
    {"up, only inexact masked", kX87All, kX87AllMasks, kMxcsrAll,
     kMxcsrInexactMask | kMxcsrInexactFlag | kMxcsrRoundUp, Inputs::kAudio},
};

struct HostState {
  uint16_t x87;
  uint32_t mxcsr;
};

HostState stateFor(const Environment& environment) {
  const uint16_t x87 = platform::readX87ControlWord();
  const uint32_t mxcsr = platform::readMxcsr() & ~kMxcsrFlags;
  return {static_cast<uint16_t>((x87 & ~environment.x87Clear) | environment.x87Set),
          (mxcsr & ~environment.mxcsrClear) | environment.mxcsrSet};
}

// The environments that differ from the starting one in the flush modes only (the first being
// the starting one itself), with what each mode does to one sample.
bool onlyFlushModes(const Environment& environment) {
  return environment.x87Clear == 0 && environment.x87Set == 0 && environment.mxcsrClear == 0 &&
         (environment.mxcsrSet & ~(kMxcsrFlushToZero | kMxcsrDenormalsAreZero)) == 0;
}
float asZeroIfSubnormal(float value) {
  return std::fpclassify(value) == FP_SUBNORMAL ? std::copysign(0.0f, value) : value;
}

// ---- Inputs ----

std::vector<float> audioSamples(std::mt19937& rng, size_t count, bool clipFactor) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> samples(count);
  for (float& sample : samples) {
    sample = clipFactor ? 0.01f + 99.99f * unit(rng) * unit(rng) : 3.0f * unit(rng) - 1.5f;
  }
  return samples;
}

// Normal audio plus every kind of special value.
std::vector<float> everySample(std::mt19937& rng, size_t count) {
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 3e38f, -3e38f, 1e30f, -4.0f,
                            qvtest::floatFromBits(0x7F800000u), qvtest::floatFromBits(0xFF800000u),
                            qvtest::floatFromBits(0x7FC00000u), 1e-30f};
  std::vector<float> samples = audioSamples(rng, count, false);
  for (size_t i = 0; i < count; i += 3) samples[i] = specials[(i / 3) % (sizeof specials / sizeof specials[0])];
  return samples;
}

// Checks the control state after each entry and inside each host call, and collects what
// differed. The state is put back after a difference so that each one is reported where it
// happens.
class ControlStateChecker : public qvhost::CallbackObserver {
 public:
  // The host's state must be in force already.
  explicit ControlStateChecker(HostState host) : host_(host) {
    expected_ = FpControlState::now();
    qvhost::RecordingHost::setCallbackObserver(this);
  }
  ~ControlStateChecker() override { qvhost::RecordingHost::setCallbackObserver(nullptr); }

  template <typename Entry>
  void call(const std::string& what, Entry&& entry) {
    entry();
    check("after " + what);
  }
  void enter(const qvhost::HostCall& call) override {
    check(std::string("inside ") + qvhost::hostOpcodeName(call.opcode));
  }
  void leave(const qvhost::HostCall&, int32_t) override {}
  const std::vector<std::string>& differences() const { return differences_; }

 private:
  void check(const std::string& where) {
    const FpControlState now = FpControlState::now();
    if (now == expected_) return;
    differences_.push_back(where + ": " + now.describe() + ", host set " + expected_.describe());
    platform::writeX87ControlWord(host_.x87);
    platform::writeMxcsr(host_.mxcsr);
  }
  HostState host_;
  FpControlState expected_{};
  std::vector<std::string> differences_;
};

class FpEnvironmentTest : public qvtest::ModuleTest {};

TEST_F(FpEnvironmentTest, EveryEntryHandsBackTheHostsControlState) {
  std::mt19937 rng(44123);
  for (const Environment& environment : kEnvironments) {
    SCOPED_TRACE(environment.name);
    const bool everything = environment.inputs == Inputs::kEverything;
    const std::vector<float> audioIn = audioSamples(rng, 256, false);
    const std::vector<float> audioClip = audioSamples(rng, 256, true);
    std::vector<std::string> differences;
    {
      const HostState state = stateFor(environment);
      qvhost::ScopedFpControl scoped(state.x87, state.mxcsr);
      ControlStateChecker checker(state);
      ModuleDescription description{};
      checker.call("getModuleProperties", [&] {
        ModuleUnderTest::getModuleProperties()(0, &description);
        ModuleUnderTest::getModuleProperties()(1, &description);
      });
      std::unique_ptr<qvhost::HostedInstance> instance;
      checker.call("makeModule", [&] { instance = host.create(); });
      ASSERT_NE(instance, nullptr);
      checker.call("OP_DESCRIBE_PIN", [&] { instance->attachAudioBuffers(256); });
      float* in = instance->buffer(kInputPin)->data();
      float* clip = instance->buffer(kClipPin)->data();
      for (int32_t i = 0; i < 256; ++i) {
        // Zeros and subnormals where the environment may meet them; audio everywhere else.
        in[i] = !everything ? audioIn[static_cast<size_t>(i)]
                : i % 7 == 0 ? 0.0f
                             : 1e-39f * static_cast<float>(i) - 0.5f;
        clip[i] = !everything ? audioClip[static_cast<size_t>(i)]
                  : i % 11 == 0 ? 0.0f
                                : 0.01f * static_cast<float>(i);
      }
      instance->answers.blockStart[kInputPin] = -3;  // the current sample is element 3
      checker.call("OP_SAMPLE_RATE", [&] { instance->setSampleRate(44123.45f); });
      checker.call("OP_BLOCK_SIZE", [&] { instance->setBlockSize(100); });
      checker.call("OP_OPEN", [&] { instance->open(); });
      checker.call("processStreaming", [&] { instance->process(3, 200); });
      for (int32_t pin = 0; pin < 3; ++pin) {
        for (int32_t status : {0, 1, 2, 3, -1}) {
          checker.call("a status event", [&] { instance->sendPinStatus(pin, status); });
          checker.call("a block", [&] { instance->process(0, 64); });
          checker.call("another block", [&] { instance->process(64, 64); });
        }
      }
      in[0] = 0.0f;
      instance->answers.blockStart[kInputPin] = 0;
      checker.call("a status event at zero", [&] { instance->sendPinStatus(kInputPin, 0); });
      checker.call("processStatic to its sleep", [&] { instance->process(0, 256); });
      HostEvent event{7, EVENT_TYPE_2, 1, -1, 0, 0};
      checker.call("an event of type 2", [&] { instance->sendEvent(event); });
      for (int32_t opcode : {4, 5, 7, 8, 9, 12, 13, 14, -1}) {
        checker.call("opcode " + std::to_string(opcode),
                     [&] { instance->dispatch(opcode, 3, 3, nullptr, 1.0f); });
      }
      checker.call("OP_CLOSE", [&] { instance->close(); });
      differences = checker.differences();
      const std::vector<int32_t> opcodes = instance->opcodes();
      EXPECT_NE(std::count(opcodes.begin(), opcodes.end(), HOST_SLEEP), 0);
    }
    for (const std::string& difference : differences) ADD_FAILURE() << difference;
  }
}

// Both process functions, every length from 1 to 40 at offsets 0 to 3 and a whole block: the
// environment reads back exactly as set, flags included, and every sample is the reference's
// under the same environment.
TEST_F(FpEnvironmentTest, ProcessCallsKeepTheCallersEnvironmentAndRoundAsItSays) {
  constexpr int32_t kFrames = 256;
  std::mt19937 rng(20261218);
  for (const Environment& environment : kEnvironments) {
    SCOPED_TRACE(environment.name);
    const bool audio = environment.inputs == Inputs::kAudio;
    const std::vector<float> x = audio ? audioSamples(rng, kFrames, false) : everySample(rng, kFrames);
    const std::vector<float> k = audio ? audioSamples(rng, kFrames, true) : everySample(rng, kFrames);

    for (bool steady : {false, true}) {
      auto instance = openInstance(kFrames);
      ASSERT_NE(instance, nullptr);
      if (steady) {
        instance->buffer(kInputPin)->data()[0] = 0.5f;
        instance->setBlockSize(1 << 30);
        instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);
      }
      float* in = instance->buffer(kInputPin)->data();
      float* clip = instance->buffer(kClipPin)->data();
      const float* out = instance->buffer(kOutputPin)->data();
      std::vector<float> expected(kFrames);
      const HostState state = stateFor(environment);
      HostState after{};
      {
        qvhost::ScopedFpControl scoped(state.x87, state.mxcsr);
        for (int32_t i = 0; i < kFrames; ++i) expected[i] = referenceClip(x[i], k[i]);
        for (int32_t frames = 1; frames <= 40; ++frames) {
          for (int32_t offset = 0; offset < 4; ++offset) {
            for (int32_t i = 0; i < frames; ++i) {
              in[offset + i] = x[offset + i];
              clip[offset + i] = k[offset + i];
            }
            instance->process(offset, frames);
          }
        }
        for (int32_t i = 0; i < kFrames; ++i) {
          in[i] = x[i];
          clip[i] = k[i];
        }
        // A call may raise flags but never clear one.
        const uint32_t before = platform::readMxcsr();
        instance->process(0, kFrames);
        after = {platform::readX87ControlWord(), platform::readMxcsr()};
        EXPECT_EQ(after.mxcsr & kMxcsrFlags, (after.mxcsr & kMxcsrFlags) | (before & kMxcsrFlags))
            << std::hex << "MXCSR flags cleared by the call";
      }
      EXPECT_EQ(after.mxcsr & ~kMxcsrFlags, state.mxcsr & ~kMxcsrFlags) << std::hex << "MXCSR changed";
      // An environment that raises its flags itself has nothing left to raise: the whole MXCSR
      // reads back as it was set.
      if ((environment.mxcsrSet & kMxcsrFlags) != 0) {
        EXPECT_EQ(after.mxcsr, state.mxcsr) << std::hex << "MXCSR changed, flags included";
      }
      EXPECT_EQ(after.x87, state.x87) << std::hex << "x87 control word changed";
      for (int32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(sameSample(expected[i], out[i]))
            << "x " << sampleText(x[i]) << ", k " << sampleText(k[i]) << ": expected "
            << sampleText(expected[i]) << ", stored " << sampleText(out[i])
            << (steady ? " (static)" : " (streaming)");
      }
    }
  }
}

// The flush modes change only subnormal inputs and results; every step of the transfer stays far
// inside the double range, so nothing else can change.
TEST_F(FpEnvironmentTest, FlushModesChangeOnlySubnormalInputsAndResults) {
  struct Case {
    float x, k;
    const char* what;
  };
  const Case cases[] = {
      {0.5f, 1.0f, "ordinary"},
      {1e-39f, 1.0f, "subnormal input, subnormal result"},
      {-1e-45f, 2.0f, "smallest subnormal input"},
      {1.0f, 1e-45f, "subnormal clip factor"},
      {3e38f, 100.0f, "normal inputs, subnormal result"},
      {1e-38f, 0.01f, "subnormal input just below the normal range"},
      {-1.2e-38f, -0.5f, "normal inputs, result just below the normal range"},
      {188.982239f, 0.01f, "the peak"},
  };
  constexpr int32_t kCount = static_cast<int32_t>(sizeof cases / sizeof cases[0]);
  auto instance = openInstance(kCount);
  ASSERT_NE(instance, nullptr);
  for (int32_t i = 0; i < kCount; ++i) {
    instance->buffer(kInputPin)->data()[i] = cases[i].x;
    instance->buffer(kClipPin)->data()[i] = cases[i].k;
  }
  int32_t environments = 0;
  for (const Environment& environment : kEnvironments) {
    if (!onlyFlushModes(environment)) continue;
    ++environments;
    const HostState state = stateFor(environment);
    {
      qvhost::ScopedFpControl scoped(state.x87, state.mxcsr);
      instance->process(0, kCount);
    }
    const bool flushResults = (environment.mxcsrSet & kMxcsrFlushToZero) != 0;
    const bool inputsAsZero = (environment.mxcsrSet & kMxcsrDenormalsAreZero) != 0;
    for (int32_t i = 0; i < kCount; ++i) {
      const Case& c = cases[i];
      // Computed here under gradual underflow, then as each mode means it.
      float expected = inputsAsZero ? referenceClip(asZeroIfSubnormal(c.x), asZeroIfSubnormal(c.k))
                                    : referenceClip(c.x, c.k);
      if (flushResults) expected = asZeroIfSubnormal(expected);
      const float stored = instance->buffer(kOutputPin)->data()[i];
      EXPECT_TRUE(sameSample(expected, stored))
          << c.what << " (x " << sampleText(c.x) << ", k " << sampleText(c.k) << ") under "
          << environment.name << ": expected " << sampleText(expected) << ", stored "
          << sampleText(stored) << "; under gradual underflow " << sampleText(referenceClip(c.x, c.k));
    }
  }
  EXPECT_EQ(environments, 4) << "the table lost a flush-mode environment";
}

// The zero-input rule compares the current sample with zero under the host's modes, like every
// other operation: a steady subnormal input is not zero, except under denormals-are-zero, which
// reads it as zero, so that "Output" is reported as one change. Flush-to-zero acts on results
// only and leaves the comparison alone.
TEST_F(FpEnvironmentTest, SteadySubnormalInputIsZeroOnlyUnderDenormalsAreZero) {
  auto instance = openInstance(16);
  ASSERT_NE(instance, nullptr);
  instance->buffer(kInputPin)->fill(1e-45f);
  for (const Environment& environment : kEnvironments) {
    if (!onlyFlushModes(environment)) continue;
    SCOPED_TRACE(environment.name);
    instance->clearCalls();
    const HostState state = stateFor(environment);
    {
      qvhost::ScopedFpControl scoped(state.x87, state.mxcsr);
      instance->sendPinStatus(kInputPin, PIN_STATUS_STEADY);
    }
    std::vector<int32_t> reported;
    for (const qvhost::HostCall& call : instance->calls()) {
      if (call.opcode == HOST_PIN_STATUS) reported.push_back(call.value);
    }
    const bool asZero = (environment.mxcsrSet & kMxcsrDenormalsAreZero) != 0;
    EXPECT_EQ(reported, std::vector<int32_t>{asZero ? PIN_STATUS_ONE_CHANGE : PIN_STATUS_STEADY})
        << "the steady input 1e-45 reported for \"Output\"";
  }
}

}  // namespace
