// The child's side of the channel on Linux (module_child.h): standard output taken over as the
// channel, the reporter thread started, and a crash handler that names the phase.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/processes/child_channel_platform.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/hostlib/system/posix_write.h"

namespace qvhost {

namespace {

int channelFd = -1;
pthread_mutex_t sending = PTHREAD_MUTEX_INITIALIZER;

void* reportProgress(void*) {
  reportProgressUntilClosed();
  return nullptr;
}

// Async-signal-safe: one write of a whole frame, without the lock (a frame that the reporter
// was writing at the moment may be cut; the parent then still sees the signal).
extern "C" void reportCrashToParent(int signalNumber) {
  const PhaseMark mark = currentPhase();
  struct {
    channel::FrameHeader header;
    channel::CrashFrame crash;
  } frame{{channel::kCrash, sizeof(channel::CrashFrame)},
          {static_cast<int32_t>(mark.phase), static_cast<uint32_t>(signalNumber), mark.block, 0, 0}};
  const ssize_t written = ::write(channelFd, &frame, sizeof frame);
  (void)written;
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void installCrashReport() {
  // On a stack of its own, so that a module that overflows its stack is reported too.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    struct sigaction action {};
    action.sa_handler = reportCrashToParent;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace

bool ChildChannel::open() {
  std::fflush(stdout);
  channelFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (channelFd < 0 || dup2(2, 1) < 0) return false;
  installCrashReport();
  pthread_t reporter;
  if (pthread_create(&reporter, nullptr, reportProgress, nullptr) != 0) return false;
  pthread_detach(reporter);
  return true;
}

namespace channel_platform {

bool writeAll(const void* data, size_t bytes) {
  return channelFd >= 0 && writeAllToFd(channelFd, data, bytes);
}

bool readAll(void* data, size_t bytes) {
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = ::read(0, next, bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    next += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

void lock() { pthread_mutex_lock(&sending); }
void unlock() { pthread_mutex_unlock(&sending); }

void pauseMs(int ms) {
  const timespec pause{0, static_cast<long>(ms) * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

}  // namespace channel_platform

}  // namespace qvhost
