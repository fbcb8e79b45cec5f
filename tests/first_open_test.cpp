// The first open in a process is where the shipped module times its kernels at each vector
// width, on material whose results are inexact, in the host's floating-point environment as a
// block is processed: it reads and writes neither MXCSR nor the x87 control word, and like a
// block it may raise the inexact flag and no other, so an exception the host leaves unmasked,
// but for inexact, never traps. Each row opens a private copy of the module, loaded afresh, so
// that every row's open is a first open. Valgrind keeps only the rounding modes of what a program
// writes into the registers: there each row is held to what the registers kept, and the test
// reports itself skipped while valgrind's own checks of the open still run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fp_control.h"
#include "verification/module_path.h"
#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace {

using namespace platform;

// A whole host environment: every bit of both registers as the host sets them.
struct HostEnvironment {
  const char* name;
  uint32_t mxcsr;
  uint16_t x87Control;
};

constexpr uint16_t kX87AllMasked = kX87Masks | kX87ReservedBit;

const HostEnvironment kEnvironments[] = {
    // A mode left changed, a flag cleared or a flag other than inexact raised reads back.
    {"no flag raised, every exception masked, rounding up", kMxcsrMasks | kMxcsrRoundUp,
     kX87AllMasked | kX87Precision24 | kX87RoundDown},
    // The modes a host may set for its processing, with every exception but inexact unmasked:
    // material that raised any other exception would trap here.
    {"no flag raised, every exception unmasked but inexact, flush modes, toward zero",
     kMxcsrInexactMask | kMxcsrFlushToZero | kMxcsrDenormalsAreZero | kMxcsrRoundTowardZero,
     kX87ReservedBit | kX87InexactMask | kX87Precision53 | kX87RoundUp},
    // A module that wrote a value of its own in place of the host's would clear these flags.
    {"every flag raised, every exception masked, rounding down", kMxcsrMasks | kMxcsrFlags |
     kMxcsrRoundDown, kX87AllMasked | kX87Precision64 | kX87RoundTowardZero},
};

struct Readback {
  uint32_t mxcsr = 0;
  uint16_t x87Control = 0;
};

// Both registers as they read back around the open.
struct AroundOpen {
  Readback inForce;  // just before: the row's environment, unless the processor drops bits of it
  Readback after;
  bool opened = false;  // the open ran to its end: the streaming function replaced processNothing
};

// Makes an instance of `library` and opens it with the host's environment in force. Between
// setting the registers and reading them back this thread runs nothing but the open itself.
AroundOpen openUnder(const qvhost::ModuleLibrary& library, const HostEnvironment& environment) {
  AroundOpen around;
  qvhost::RecordingHost host(library);
  auto instance = host.create();
  if (instance == nullptr) return around;
  instance->attachAudioBuffers(64);
  const ProcessFunction constructed = instance->processEntry();
  const Readback saved{readMxcsr(), readX87ControlWord()};
  writeX87ControlWord(environment.x87Control);
  writeMxcsr(environment.mxcsr);
  around.inForce = {readMxcsr(), readX87ControlWord()};
  instance->open();
  around.after = {readMxcsr(), readX87ControlWord()};
  writeMxcsr(saved.mxcsr);
  writeX87ControlWord(saved.x87Control);
  around.opened = instance->processEntry() != constructed &&
                  instance->opcodes() == std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED};
  instance->close();
  return around;
}

TEST(FirstOpen, TheHostsModesReadBackAsSetAndOnlyInexactMayBeRaised) {
  int row = 0;
  std::string notKept;
  for (const HostEnvironment& environment : kEnvironments) {
    SCOPED_TRACE(environment.name);
    const std::string path =
        qvtest::privateCopyOfModule("first_open_" + std::to_string(row++) + "_");
    ASSERT_FALSE(path.empty()) << "cannot copy the module";
    {
      std::string error;
      const auto library = qvhost::ModuleLibrary::load(path, &error);
      ASSERT_NE(library, nullptr) << error;
      const AroundOpen around = openUnder(*library, environment);
      EXPECT_TRUE(around.opened) << "the first open did not install the streaming function";
      EXPECT_EQ(around.after.mxcsr & ~kMxcsrInexactFlag, around.inForce.mxcsr & ~kMxcsrInexactFlag)
          << std::hex << "MXCSR 0x" << around.inForce.mxcsr << " became 0x" << around.after.mxcsr;
      EXPECT_EQ(around.after.mxcsr & around.inForce.mxcsr & kMxcsrFlags,
                around.inForce.mxcsr & kMxcsrFlags)
          << std::hex << "a flag of MXCSR 0x" << around.inForce.mxcsr << " was cleared";
      EXPECT_EQ(around.after.x87Control, around.inForce.x87Control)
          << std::hex << "x87 control word 0x" << around.inForce.x87Control << " became 0x"
          << around.after.x87Control;
      if (around.inForce.mxcsr != environment.mxcsr ||
          around.inForce.x87Control != environment.x87Control) {
        notKept += std::string("\n  ") + environment.name;
      }
    }
    std::remove(path.c_str());
  }
  if (!notKept.empty()) {
    GTEST_SKIP() << "the processor (an emulator) did not keep the environment of these rows as "
                    "set, so they were held to what it kept:" << notKept;
  }
}

}  // namespace
