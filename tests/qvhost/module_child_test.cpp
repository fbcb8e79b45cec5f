// The phase that a module child's failure names, in the orders its last frames can reach the
// parent. A child's reporter thread may read the phase just before the module crashes and write
// it just after the crash frame; a limit may end a child whose crash frame is still unread.
// Neither ordering can be brought about on demand through a real crash, so each child here
// writes its frames itself, in the order under test.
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

struct LastWords {
  const char* name;
  std::vector<Frame> frames;  // in the order the child writes them, before it dies of SIGSEGV
  const char* failure;
};

void PrintTo(const LastWords& row, std::ostream* out) { *out << row.name; }

class ChildCrashReport : public testing::TestWithParam<LastWords> {};

// Whatever the child writes after its first crash frame, the failure names the crash's phase.
TEST_P(ChildCrashReport, NamesThePhaseOfTheFirstCrashFrame) {
  const LastWords& row = GetParam();
  ModuleChild::Settings settings;
  settings.totalMs = kHangGuardMs;
  settings.quiet = true;
  std::string error;
  auto child = ModuleChild::call(
      [&row] {
        for (const Frame& frame : row.frames) {
          if (!sendFrame(frame)) return 2;
        }
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        return 3;
      },
      settings, &error);
  ASSERT_NE(child, nullptr) << error;
  EXPECT_EQ(child->finish(), row.failure);
  EXPECT_TRUE(child->exit().signalled);
}

const LastWords kLastWords[] = {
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

// A child whose crash frame is in the pipe, unread, when its time limit ends it: the frame is
// read before the verdict. The limit of 0 ms ends the child before the parent reads anything,
// and the child writes its frame before the parent looks.
TEST(ChildCrashReport, ReadsTheCrashFrameOfAChildEndedAtItsLimit) {
  int written[2];
  ASSERT_EQ(pipe(written), 0);
  ModuleChild::Settings settings;
  settings.totalMs = 0;
  settings.quiet = true;
  std::string error;
  auto child = ModuleChild::call(
      [&written] {
        if (!sendFrame({channel::kCrash, ModulePhase::kOpen, -1, SIGSEGV})) return 2;
        if (write(written[1], "x", 1) != 1) return 2;
        for (;;) pause();
      },
      settings, &error);
  close(written[1]);
  ASSERT_NE(child, nullptr) << error;
  char mark = 0;
  ASSERT_EQ(read(written[0], &mark, 1), 1) << "the child wrote no crash frame";
  close(written[0]);
  EXPECT_EQ(child->finish(), "the module crashed in open (SIGSEGV)");
  EXPECT_TRUE(child->exit().timedOut) << "the limit did not end the child";
}

}  // namespace
