// Child processes as the host library starts and waits for them: failures to start or wait,
// calls that answer and calls that hang.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tools/hostlib/processes/child_process.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace {

// How long a child that answers may take: a guard against a hang only, since a wait ends as
// soon as the child does, however loaded the machine.
constexpr int kHangGuardMs = 600000;

size_t openDescriptors() {
  size_t count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// The ways a child process can fail to start or be waited for: none leaks a descriptor, and a
// wait the system cannot answer is a failure, never an exit status of 0.
TEST(ChildProcess, ReportsFailuresAndKeepsNoDescriptors) {
  const size_t before = openDescriptors();
  qvhost::ChildProcess::Options options;
  options.in = qvhost::ChildProcess::Stream::kPipe;
  options.out = qvhost::ChildProcess::Stream::kPipe;
  options.err = qvhost::ChildProcess::Stream::kFile;
  options.errPath = "/nonexistent-directory/err.txt";
  std::string error;
  EXPECT_EQ(qvhost::ChildProcess::start({"/bin/true"}, options, &error), nullptr);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(openDescriptors(), before);

  // With SIGCHLD ignored the system reaps the child itself, and waitpid has nothing to answer.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  auto child = qvhost::ChildProcess::start({"/bin/true"}, {}, &error);
  ASSERT_NE(child, nullptr) << error;
  const qvhost::ChildProcess::Exit exit = child->wait(kHangGuardMs);
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_TRUE(exit.waitFailed);
  EXPECT_FALSE(exit.succeeded());
  EXPECT_NE(exit.describe().find("No child processes"), std::string::npos) << exit.describe();
  child.reset();
  EXPECT_EQ(openDescriptors(), before);
}

// A forked call answers through its pipe; one that hangs is killed at its timeout.
TEST(ChildProcess, CallsAnswerOrTimeOut) {
  std::string error;
  auto answering = qvhost::ChildProcess::call(
      [](int fd) { return write(fd, "42", 2) == 2 ? 3 : 1; }, {}, &error);
  ASSERT_NE(answering, nullptr) << error;
  std::string text;
  EXPECT_TRUE(answering->readToEnd(&text, kHangGuardMs));
  EXPECT_EQ(text, "42");
  const qvhost::ChildProcess::Exit answered = answering->wait(kHangGuardMs);
  EXPECT_EQ(answered.code, 3);
  EXPECT_FALSE(answered.timedOut);

  auto hanging = qvhost::ChildProcess::call([](int) { for (;;) pause(); return 0; }, {}, &error);
  ASSERT_NE(hanging, nullptr) << error;
  text.clear();
  EXPECT_FALSE(hanging->readToEnd(&text, 200));
  const qvhost::ChildProcess::Exit killed = hanging->wait(0);
  EXPECT_TRUE(killed.timedOut);
  EXPECT_NE(killed.describe().find("timed out"), std::string::npos);
}

}  // namespace
