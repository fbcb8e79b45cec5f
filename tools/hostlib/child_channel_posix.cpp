// The child's side of the channel on Linux (module_child.h): standard output taken over as the
// channel, a reporter thread for the phase, and a crash handler that names the phase.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/module_child.h"

namespace qvhost {

namespace {

int channelFd = -1;
pthread_mutex_t sending = PTHREAD_MUTEX_INITIALIZER;

bool writeAll(const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = ::write(channelFd, next, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

// A small frame goes out in one write, which a pipe keeps whole: the crash handler writes its
// frame without the lock, and must not land inside another thread's frame.
bool writeFrame(const channel::FrameHeader& header, const void* payload, size_t bytes) {
  char small[512];
  if (bytes + sizeof header <= sizeof small) {
    std::memcpy(small, &header, sizeof header);
    if (bytes > 0) std::memcpy(small + sizeof header, payload, bytes);
    return writeAll(small, sizeof header + bytes);
  }
  return writeAll(&header, sizeof header) && writeAll(payload, bytes);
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

// Sends the phase whenever it changes; checks every few milliseconds, so that the module's own
// calls cost no system call.
void* reportProgress(void*) {
  PhaseMark sent{ModulePhase::kHost, -2};
  for (;;) {
    const PhaseMark now = currentPhase();
    if (now != sent) {
      const channel::ProgressFrame progress{static_cast<int32_t>(now.phase), 0, now.block};
      if (!ChildChannel::send(channel::kProgress, &progress, sizeof progress)) return nullptr;
      sent = now;
    }
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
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

bool ChildChannel::send(uint32_t type, const void* payload, size_t bytes) {
  if (channelFd < 0) return false;
  const channel::FrameHeader header{type, static_cast<uint32_t>(bytes)};
  pthread_mutex_lock(&sending);
  const bool ok = writeFrame(header, payload, bytes);
  pthread_mutex_unlock(&sending);
  return ok;
}

bool ChildChannel::receive(uint32_t* type, std::vector<char>* payload) {
  channel::FrameHeader header{};
  if (!readAll(&header, sizeof header)) return false;
  payload->resize(header.bytes);
  *type = header.type;
  return header.bytes == 0 || readAll(payload->data(), header.bytes);
}

}  // namespace qvhost
