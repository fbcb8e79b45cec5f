// Child processes on Linux: fork and exec, pipes, a process group per child.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/posix_write.h"
#include "tools/hostlib/system/system_error.h"

extern char** environ;

namespace qvhost {

struct ChildProcess::Handles {
  pid_t pid = -1;  // also the child's process group
  int toChild = -1;
  int fromChild = -1;
};

namespace {

// A descriptor closed when it goes out of scope, unless released.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The descriptors a child's standard streams need, made before the fork; all close-on-exec in
// the parent, so that no other child inherits them.
struct ChildStreams {
  Descriptor inRead, inWrite, outRead, outWrite, inFile, outFile, errFile;

  bool open(const ChildProcess::Options& options, std::string* error) {
    auto makePipe = [&](Descriptor* read, Descriptor* write) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "cannot create a pipe: " + errnoText(errno);
        return false;
      }
      read->reset(fds[0]);
      write->reset(fds[1]);
      // A pipe that holds a whole chunk of audio: fewer switches between the two processes.
      // The system may grant less; the default then stays, which works too.
      fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
      return true;
    };
    auto openFile = [&](ChildProcess::Stream kind, const std::string& path, bool forWriting,
                        Descriptor* into) {
      if (kind != ChildProcess::Stream::kFile && kind != ChildProcess::Stream::kNull) return true;
      const std::string& name = kind == ChildProcess::Stream::kNull ? std::string("/dev/null") : path;
      const int flags = (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC;
      into->reset(::open(name.c_str(), flags, 0600));
      if (into->get() < 0) {
        *error = "cannot open '" + name + "' for a child process: " + errnoText(errno);
        return false;
      }
      return true;
    };
    return (options.in != ChildProcess::Stream::kPipe || makePipe(&inRead, &inWrite)) &&
           (options.out != ChildProcess::Stream::kPipe || makePipe(&outRead, &outWrite)) &&
           openFile(options.in, options.inPath, false, &inFile) &&
           openFile(options.out, options.outPath, true, &outFile) &&
           openFile(options.err, options.errPath, true, &errFile);
  }

  // In the child: its own process group, which the parent ends as a whole; ended too if the
  // parent dies first. dup2 clears close-on-exec on the copies, and only on them.
  void connect() const {
    setpgid(0, 0);
    restoreTerminationSignals();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (inRead.get() >= 0) dup2(inRead.get(), 0);
    if (inFile.get() >= 0) dup2(inFile.get(), 0);
    if (outWrite.get() >= 0) dup2(outWrite.get(), 1);
    if (outFile.get() >= 0) dup2(outFile.get(), 1);
    if (errFile.get() >= 0) dup2(errFile.get(), 2);
  }
};

// The parent's environment with `settings` (NAME=VALUE) in place of its own values.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || setting.rfind(name, 0) == 0;
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

std::unique_ptr<ChildProcess::Handles> adopt(pid_t pid, ChildStreams& streams, int fromChild) {
  setpgid(pid, pid);  // as the child does: whichever runs first, the group exists before a kill
  registerChildGroup(pid);
  auto handles = std::make_unique<ChildProcess::Handles>();
  handles->pid = pid;
  handles->toChild = streams.inWrite.release();
  handles->fromChild = fromChild;
  return handles;
}

}  // namespace

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string* error) {
  ChildStreams streams;
  if (!streams.open(options, error)) return nullptr;
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = environmentWith(options.environment);
  std::vector<char*> envp;
  for (const std::string& setting : environment) envp.push_back(const_cast<char*>(setting.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a process: " + errnoText(errno);
    return nullptr;
  }
  if (pid == 0) {
    streams.connect();
    execvpe(args[0], args.data(), envp.data());
    std::fprintf(stderr, "cannot start '%s': %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = adopt(pid, streams, streams.outRead.release());
  return child;
}

std::unique_ptr<ChildProcess> ChildProcess::call(const std::function<int(int resultFd)>& body,
                                                 const Options& options, std::string* error) {
  ChildStreams streams;
  if (!streams.open(options, error)) return nullptr;
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) {
    *error = "cannot create a pipe: " + errnoText(errno);
    return nullptr;
  }
  Descriptor resultRead(result[0]), resultWrite(result[1]);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a process: " + errnoText(errno);
    return nullptr;
  }
  if (pid == 0) {
    streams.connect();
    for (const std::string& setting : options.environment) {
      const size_t equals = setting.find('=');
      setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    resultRead.reset();
    const int status = body(resultWrite.get());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = adopt(pid, streams, resultRead.release());
  return child;
}

ChildProcess::~ChildProcess() {
  if (!handles_) return;
  closeInput();
  if (handles_->fromChild >= 0) close(handles_->fromChild);
  if (!finished_) wait(0);
}

bool ChildProcess::write(const void* data, size_t bytes) {
  // A write to a pipe whose reader has gone raises SIGPIPE, which would end this process. It is
  // blocked in this thread for the write, and one that the write raised is taken back, so that
  // the failure shows as EPIPE here and nowhere else.
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const bool ok = writeAllToFd(handles_->toChild, data, bytes);
  if (!ok && errno == EPIPE && !wasPending) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

bool ChildProcess::read(void* data, size_t bytes) {
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = ::read(handles_->fromChild, next, bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) parkIfTerminating();
    if (got <= 0) return false;
    next += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

ChildProcess::ReadOutcome ChildProcess::readSome(std::string* into, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    // The pipe is looked at at least once, however late: a limit of 0 ms asks what is there now,
    // and a clock that moved on before the first look must not answer for it.
    const int64_t left = timeoutMs < 0 ? -1 : std::max<int64_t>(0, deadline - monotonicMs());
    pollfd ready{handles_->fromChild, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return ReadOutcome::kFailed;
    if (polled == 0) return ReadOutcome::kTimeout;
    char chunk[65536];
    const ssize_t got = ::read(handles_->fromChild, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) parkIfTerminating();
    if (got < 0) return ReadOutcome::kFailed;
    if (got == 0) return ReadOutcome::kEnd;
    into->append(chunk, static_cast<size_t>(got));
    return ReadOutcome::kData;
  }
}

void ChildProcess::closeInput() {
  if (handles_->toChild >= 0) close(handles_->toChild);
  handles_->toChild = -1;
}

void ChildProcess::kill() {
  if (finished_ || !handles_) return;
  ::kill(-handles_->pid, SIGKILL);
  ::kill(handles_->pid, SIGKILL);  // in case it had not yet made its group
  killed_ = true;
}

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  const int64_t deadline = monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // Seen ended but not yet reaped, so that its pid (the group's number) cannot be reused
    // before the rest of the group is ended below.
    siginfo_t ended{};
    const int blocking = timeoutMs < 0 || killed_;
    const int seen = waitid(P_PID, static_cast<id_t>(handles_->pid), &ended,
                            WEXITED | WNOWAIT | (blocking ? 0 : WNOHANG));
    if (seen != 0 || ended.si_pid == handles_->pid) parkIfTerminating();
    if (seen == 0 && ended.si_pid == handles_->pid) break;
    if (seen < 0 && errno == EINTR) continue;
    if (seen < 0) {
      finished_ = true;
      exit_.waitFailed = true;
      exit_.reason = errnoText(errno);
      return exit_;
    }
    if (monotonicMs() >= deadline) {
      kill();
      continue;
    }
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // Whatever the child left running in its group goes with it.
  ::kill(-handles_->pid, SIGKILL);
  int status = 0;
  while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  unregisterChildGroup(handles_->pid);
  finished_ = true;
  if (killed_) {
    exit_.timedOut = true;
  } else if (WIFSIGNALED(status)) {
    exit_.signalled = true;
    exit_.code = WTERMSIG(status);
  } else {
    exit_.code = WEXITSTATUS(status);
  }
  return exit_;
}

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace qvhost
