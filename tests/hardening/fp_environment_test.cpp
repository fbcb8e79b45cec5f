// The floating-point control state belongs to the host: every entry of the module (the two
// exports, the dispatcher, the event entry, the process entry) returns with the x87 control word
// and the MXCSR control bits as the host set them, and every call that the module makes into
// the host finds them so too. With flush-to-zero or denormals-are-zero set by the host the
// module still runs; what then changes is printed and held to what the two modes mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/model/reference_transfer.h"
#include "tests/support/module_under_test.h"
#include "tests/support/fp_environment.h"
#include "tools/hostlib/recording_host.h"

namespace {

using qvtest::FpControlState;
using qvmodel::floatBits;
using qvtest::ModuleUnderTest;

struct Setting {
  const char* name;
  uint16_t x87Clear, x87Set;   // bits cleared, then set, in the host's x87 control word
  uint32_t mxcsrClear, mxcsrSet;
};

// Exceptions stay masked: a host that unmasks them gets traps on NaN results by its own choice.
const Setting kSettings[] = {
    {"as the host starts", 0, 0, 0, 0},
    {"flush to zero", 0, 0, 0, qvtest::kMxcsrFlushToZero},
    {"denormals are zero", 0, 0, 0, qvtest::kMxcsrDenormalsAreZero},
    {"both flush modes", 0, 0, 0, qvtest::kMxcsrFlushToZero | qvtest::kMxcsrDenormalsAreZero},
    {"SSE rounding down", 0, 0, qvtest::kMxcsrRounding, qvtest::kMxcsrRoundDown},
    {"SSE rounding up", 0, 0, qvtest::kMxcsrRounding, qvtest::kMxcsrRoundUp},
    {"SSE rounding toward zero", 0, 0, qvtest::kMxcsrRounding, qvtest::kMxcsrRoundTowardZero},
    {"x87 at 24 bits", qvtest::kX87PrecisionMask, qvtest::kX87Precision24, 0, 0},
    {"x87 at 64 bits, rounding toward zero", 0x0F00, 0x0F00, 0, 0},
    {"everything at once", 0x0F00, 0x0C00, qvtest::kMxcsrRounding,
     qvtest::kMxcsrRoundTowardZero | qvtest::kMxcsrFlushToZero | qvtest::kMxcsrDenormalsAreZero},
};

struct HostState {
  uint16_t x87;
  uint32_t mxcsr;
};

HostState stateFor(const Setting& setting) {
  const uint16_t x87 = qvtest::readX87ControlWord();
  const uint32_t mxcsr = qvtest::readMxcsr() & ~qvtest::kMxcsrFlags;
  return {static_cast<uint16_t>((x87 & ~setting.x87Clear) | setting.x87Set),
          (mxcsr & ~setting.mxcsrClear) | setting.mxcsrSet};
}

// Checks the control state after each entry and inside each host call, and collects what
// differed. The state is put back after a difference so that each one is reported where it
// happens.
class ControlStateChecker : public qvhost::CallbackObserver {
 public:
  // The host's state must be in force already.
  explicit ControlStateChecker(HostState host) : host_(host) {
    expected_ = FpControlState::capture();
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
    const FpControlState now = FpControlState::capture();
    if (now == expected_) return;
    differences_.push_back(where + ": " + now.describe() + ", host set " + expected_.describe());
    qvtest::writeX87ControlWord(host_.x87);
    qvtest::writeMxcsr(host_.mxcsr);
  }
  HostState host_;
  FpControlState expected_{};
  std::vector<std::string> differences_;
};

class FpEnvironmentTest : public qvtest::ModuleTest {};

TEST_F(FpEnvironmentTest, EveryEntryHandsBackTheHostsControlState) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    std::vector<std::string> differences;
    {
      const HostState state = stateFor(setting);
      qvtest::ScopedFpControl scoped(state.x87, state.mxcsr);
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
      float* in = instance->buffer(0)->data();
      float* clip = instance->buffer(1)->data();
      for (int32_t i = 0; i < 256; ++i) {
        in[i] = i % 7 == 0 ? 0.0f : 1e-39f * static_cast<float>(i) - 0.5f;
        clip[i] = i % 11 == 0 ? 0.0f : 0.01f * static_cast<float>(i);
      }
      instance->answers.blockStart[0] = -3;  // the current sample is element 3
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
      instance->answers.blockStart[0] = 0;
      checker.call("a status event at zero", [&] { instance->sendPinStatus(0, 0); });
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

// What the flush modes mean for one sample: denormals-are-zero reads a subnormal input as a zero
// of its sign; flush-to-zero stores a subnormal result as a zero of its sign. Every step of the
// transfer stays far inside the double range, so nothing else can change.
float asZeroIfSubnormal(float value) {
  return std::fpclassify(value) == FP_SUBNORMAL ? std::copysign(0.0f, value) : value;
}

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
  struct Mode {
    const char* name;
    uint32_t bits;
  };
  const Mode modes[] = {{"gradual underflow", 0},
                        {"flush to zero", qvtest::kMxcsrFlushToZero},
                        {"denormals are zero", qvtest::kMxcsrDenormalsAreZero},
                        {"both", qvtest::kMxcsrFlushToZero | qvtest::kMxcsrDenormalsAreZero}};
  auto instance = openInstance(kCount);
  ASSERT_NE(instance, nullptr);
  for (int32_t i = 0; i < kCount; ++i) {
    instance->buffer(0)->data()[i] = cases[i].x;
    instance->buffer(1)->data()[i] = cases[i].k;
  }
  std::printf("%-62s %-16s %-16s %-16s %-16s\n", "x, k", modes[0].name, modes[1].name,
              modes[2].name, modes[3].name);
  std::vector<std::vector<float>> stored(4, std::vector<float>(kCount));
  const uint32_t savedMxcsr = qvtest::readMxcsr();
  for (size_t m = 0; m < 4; ++m) {
    qvtest::writeMxcsr((savedMxcsr & ~qvtest::kMxcsrFlags) | modes[m].bits);
    instance->process(0, kCount);
    qvtest::writeMxcsr(savedMxcsr);
    for (int32_t i = 0; i < kCount; ++i) stored[m][i] = instance->buffer(2)->data()[i];
  }
  for (int32_t i = 0; i < kCount; ++i) {
    const Case& c = cases[i];
    const float gradual = qvmodel::referenceClip(c.x, c.k);
    const float flushedInputs = qvmodel::referenceClip(asZeroIfSubnormal(c.x), asZeroIfSubnormal(c.k));
    const float expected[4] = {gradual, asZeroIfSubnormal(gradual), flushedInputs,
                               asZeroIfSubnormal(flushedInputs)};
    char label[96];
    std::snprintf(label, sizeof label, "%g, %g (%s)", static_cast<double>(c.x),
                  static_cast<double>(c.k), c.what);
    std::printf("%-62.62s", label);
    for (size_t m = 0; m < 4; ++m) {
      std::printf(" %-16.9g", static_cast<double>(stored[m][i]));
      EXPECT_TRUE(qvmodel::sameSample(expected[m], stored[m][i]))
          << label << " under " << modes[m].name << ": expected " << expected[m] << " (0x"
          << std::hex << floatBits(expected[m]) << "), stored " << stored[m][i] << " (0x"
          << floatBits(stored[m][i]) << ")" << std::dec;
    }
    std::printf("\n");
  }
}

// The zero-input rule compares the current sample with zero under the host's modes: with
// denormals-are-zero a steady subnormal input compares equal and is passed on as one change.
// Printed, not held: the rule itself is fixed only for gradual underflow.
TEST_F(FpEnvironmentTest, SteadySubnormalInputUnderFlushModes) {
  auto instance = openInstance(16);
  ASSERT_NE(instance, nullptr);
  instance->buffer(0)->fill(1e-45f);
  const uint32_t savedMxcsr = qvtest::readMxcsr();
  for (uint32_t mode : {0u, qvtest::kMxcsrFlushToZero, qvtest::kMxcsrDenormalsAreZero}) {
    instance->clearCalls();
    qvtest::writeMxcsr((savedMxcsr & ~qvtest::kMxcsrFlags) | mode);
    instance->sendPinStatus(0, PIN_STATUS_STEADY);
    qvtest::writeMxcsr(savedMxcsr);
    int32_t reported = -100;
    for (const qvhost::HostCall& call : instance->calls()) {
      if (call.opcode == HOST_PIN_STATUS) reported = call.value;
    }
    std::printf("steady input 1e-45, MXCSR mode bits 0x%04X: \"Output\" reported %d\n", mode,
                reported);
    if (mode == 0) {
      EXPECT_EQ(reported, PIN_STATUS_STEADY) << "the smallest subnormal is not zero";
    } else {
      EXPECT_TRUE(reported == PIN_STATUS_STEADY || reported == PIN_STATUS_ONE_CHANGE) << reported;
    }
  }
}

}  // namespace
