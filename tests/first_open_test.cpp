// The first open in a process is where the shipped module times its kernels at each vector
// width, on material whose results are inexact. The host's floating-point environment must read
// back as the host set it, flags included, as after every other entry. This program's one test
// makes the process's first open: every later open finds the width chosen and times nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/module_under_test.h"
#include "platform/fp_control.h"

namespace {

class FirstOpenTest : public qvtest::ModuleTest {};

TEST_F(FirstOpenTest, TimingTheWidthsHandsBackTheHostsEnvironment) {
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(64);
  // No flag raised, every exception masked, rounding upwards: a flag the timing leaves behind
  // or a mode it leaves changed reads back.
  const uint32_t before = platform::readMxcsr();
  const uint32_t hostState = (before & ~(platform::kMxcsrFlags | platform::kMxcsrRounding)) |
                             platform::kMxcsrMasks | platform::kMxcsrRoundUp;
  platform::writeMxcsr(hostState);
  instance->open();
  const uint32_t after = platform::readMxcsr();
  platform::writeMxcsr(before);
  EXPECT_EQ(after, hostState) << std::hex << "MXCSR " << hostState << " became " << after;
}

}  // namespace
