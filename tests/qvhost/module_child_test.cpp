// The phase that a module child's failure names, in the orders its last frames can reach the
// parent. A child's reporter thread may read the phase just before the module crashes and write
// it just after the crash frame; a limit may end a child whose crash frame is still unread.
// Neither ordering can be brought about on demand through a real crash, so each child here
// writes its frames itself, in the order under test, and is ended at its limit with them unread.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/hostlib/processes/module_child.h"

namespace {

using qvhost::ChildChannel;
using qvhost::ModuleChild;
using qvhost::ModulePhase;
namespace channel = qvhost::channel;

// A guard against a hang only: the child answers at once however loaded the machine.
constexpr int kHangGuardMs = 600000;

struct Frame {
  uint32_t type;
  ModulePhase phase;
  int64_t block;
  int signalNumber;  // a crash frame's
};

bool sendFrame(const Frame& frame) {
  if (frame.type == channel::kCrash) {
    const channel::CrashFrame crash{static_cast<int32_t>(frame.phase), static_cast<uint32_t>(frame.signalNumber),
                                    frame.block, 0, 0};
    return ChildChannel::send(channel::kCrash, &crash, sizeof crash);
  }
  const channel::ProgressFrame progress{static_cast<int32_t>(frame.phase), 0, frame.block};
  return ChildChannel::send(channel::kProgress, &progress, sizeof progress);
}

// The failure of a child that writes `frames` and then waits to be ended: its limit of 0 ms ends
// it before the parent reads anything, after the child has written every frame. (A child that
// raised its own signal would die under a leak checker with the test's heap in it.)
std::string failureAfter(const std::vector<Frame>& frames, bool* endedAtLimit) {
  int written[2];
  if (pipe(written) != 0) return "no pipe";
  ModuleChild::Settings settings;
  settings.totalMs = 0;
  settings.quiet = true;
  std::string error;
  auto child = ModuleChild::call(
      [&frames, &written] {
        for (const Frame& frame : frames) {
          if (!sendFrame(frame)) return 2;
        }
        if (write(written[1], "x", 1) != 1) return 2;
        for (;;) pause();
      },
      settings, &error);
  close(written[1]);
  if (!child) return error;
  char mark = 0;
  const bool wrote = read(written[0], &mark, 1) == 1;
  close(written[0]);
  if (!wrote) return "the child wrote no frames";
  const std::string failure = child->finish();
  *endedAtLimit = child->exit().timedOut;
  return failure;
}

struct LastWords {
  const char* name;
  std::vector<Frame> frames;  // in the order the child writes them
  const char* failure;
};

void PrintTo(const LastWords& row, std::ostream* out) { *out << row.name; }

class ChildCrashReport : public testing::TestWithParam<LastWords> {};

// Whatever the child wrote after its first crash frame, and though the frames were still unread
// when the limit ended it, the failure names the crash's phase.
TEST_P(ChildCrashReport, NamesThePhaseOfTheFirstCrashFrame) {
  const LastWords& row = GetParam();
  bool endedAtLimit = false;
  EXPECT_EQ(failureAfter(row.frames, &endedAtLimit), row.failure);
  EXPECT_TRUE(endedAtLimit) << "the limit did not end the child";
}

const LastWords kLastWords[] = {
    {"crash_frame_alone", {{channel::kCrash, ModulePhase::kOpen, -1, SIGSEGV}}, "the module crashed in open (SIGSEGV)"},
    {"stale_host_phase_after_a_crash_in_loading",
     {{channel::kProgress, ModulePhase::kHost, -1, 0}, {channel::kCrash, ModulePhase::kLoading, -1, SIGSEGV},
      {channel::kProgress, ModulePhase::kHost, -1, 0}},
     "the module crashed in loading (SIGSEGV)"},
    {"stale_block_after_a_crash_in_a_block",
     {{channel::kProgress, ModulePhase::kBlock, 1, 0}, {channel::kCrash, ModulePhase::kBlock, 2, SIGSEGV},
      {channel::kProgress, ModulePhase::kBlock, 1, 0}},
     "the module crashed in block 2 (SIGSEGV)"},
    {"stale_description_after_a_crash_in_open",
     {{channel::kCrash, ModulePhase::kOpen, -1, SIGSEGV}, {channel::kProgress, ModulePhase::kDescription, -1, 0}},
     "the module crashed in open (SIGSEGV)"},
    {"second_crash_frame_after_a_crash_in_the_description",
     {{channel::kCrash, ModulePhase::kDescription, -1, SIGSEGV}, {channel::kCrash, ModulePhase::kHost, -1, SIGABRT}},
     "the module crashed in the description (SIGSEGV)"},
};

INSTANTIATE_TEST_SUITE_P(Orders, ChildCrashReport, testing::ValuesIn(kLastWords),
                         [](const testing::TestParamInfo<LastWords>& row) { return std::string(row.param.name); });

}  // namespace
