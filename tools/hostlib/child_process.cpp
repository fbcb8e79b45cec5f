/*
 * Launches a child process with redirected standard streams and reports how it ended, once with
 * the Win32 API and once with fork, exec and pipes. The streams are opened before the child
 * exists, so the parent itself can report a bad path. What the parent keeps of the child sits in
 * Handles, which wait(), the destructor and, outside Windows, the pipe transfers share. The first
 * wait() settles the outcome in exit_ and sets finished_; later calls answer from there. The
 * destructor ends a child nobody waited for, so the object must live as long as the child is
 * wanted.
 */
#include "tools/hostlib/child_process.h"

#include <cstdio>
#include <cstring>

#include "tools/hostlib/system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace qvhost {

std::string ChildProcess::Exit::describe() const {
  char text[96];
  // Tested first because no other field says anything once the wait has failed. The reason is of
  // any length, so it bypasses the fixed buffer.
  if (waitFailed) {
    return "could not be waited for: " + reason;
  } else if (timedOut) {
    std::snprintf(text, sizeof text, "timed out and was killed");
#if defined(_WIN32)
  } else if (signalled) {
    std::snprintf(text, sizeof text, "crashed (exception 0x%08X)", static_cast<unsigned>(code));
#else
  } else if (signalled) {
    std::snprintf(text, sizeof text, "crashed (signal %d, %s)", code, strsignal(code));
#endif
  } else {
    std::snprintf(text, sizeof text, "exited with status %d", code);
  }
  return text;
}

#if defined(_WIN32)

struct ChildProcess::Handles {
  PROCESS_INFORMATION process{};
};

namespace {

// The quoting that the C runtime's command-line parser undoes.
std::string quoteArgument(const std::string& argument) {
  // An empty argument must become "" or it would vanish from the command line. Backslashes alone
  // need no quoting, since the parser takes them literally unless a quote follows.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  // Length of the current run of backslashes, held back until the next character shows whether
  // they must be doubled.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before any other character the
    // run is copied as it was.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows these, so they are doubled; otherwise an argument that ends in a
  // backslash would escape that quote and swallow the next argument.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE openStream(ChildProcess::Stream kind, const std::string& path, bool forWriting,
                  DWORD standard, std::string* error) {
  // TRUE makes the handle inheritable; without it CreateProcess would not pass it on to the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  switch (kind) {
    // This handle belongs to the calling process, so start() must not close it.
    case ChildProcess::Stream::kInherit: return GetStdHandle(standard);
    case ChildProcess::Stream::kNull:
    case ChildProcess::Stream::kFile: {
      const char* name = kind == ChildProcess::Stream::kNull ? "NUL" : path.c_str();
      // An output file is created or emptied, while an input file must already exist.
      HANDLE handle = CreateFileA(name, forWriting ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  forWriting ? CREATE_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open '" + std::string(name) + "' for a child process: " +
                 windowsErrorText(GetLastError());
        return nullptr;
      }
      return handle;
    }
    case ChildProcess::Stream::kPipe:
      *error = "pipes to child processes are not available in this build";
      return nullptr;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string* error) {
  std::string commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += quoteArgument(argument);
  }
  HANDLE in = openStream(options.in, options.inPath, false, STD_INPUT_HANDLE, error);
  HANDLE out = openStream(options.out, options.outPath, true, STD_OUTPUT_HANDLE, error);
  HANDLE err = openStream(options.err, options.errPath, true, STD_ERROR_HANDLE, error);
  // Closes just the handles opened here. Closing an inherited one would take this process's own
  // standard stream away.
  auto closeOwned = [&]() {
    if (options.in != Stream::kInherit && in != nullptr) CloseHandle(in);
    if (options.out != Stream::kInherit && out != nullptr) CloseHandle(out);
    if (options.err != Stream::kInherit && err != nullptr) CloseHandle(err);
  };
  if (in == nullptr || out == nullptr || err == nullptr) {
    closeOwned();
    return nullptr;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = std::make_unique<Handles>();
  // CreateProcessA takes a writable, null-terminated buffer, so the line is copied out of the
  // string.
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  // With no application name given, the program is taken from the first word of the command line.
  // Handle inheritance has to be on for the three standard handles to reach the child.
  const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &child->handles_->process);
  closeOwned();
  if (!started) {
    *error = "cannot start '" + argv[0] + "': " + windowsErrorText(GetLastError());
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  // Goes before the handles are closed, because wait() needs the process handle; a limit of 0
  // kills a child that is still running.
  if (!finished_ && handles_) wait(0);
  if (handles_) {
    CloseHandle(handles_->process.hProcess);
    CloseHandle(handles_->process.hThread);
  }
}

// openStream() refuses Stream::kPipe on Windows, so there is no pipe to serve and these transfers
// report failure.
bool ChildProcess::write(const void*, size_t) { return false; }
bool ChildProcess::read(void*, size_t) { return false; }
void ChildProcess::closeInput() {}
bool ChildProcess::readToEnd(std::string*, int) { return false; }

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  const DWORD waited = WaitForSingleObject(handles_->process.hProcess,
                                           timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (waited == WAIT_FAILED) {
    exit_.waitFailed = true;
    exit_.reason = windowsErrorText(GetLastError());
    TerminateProcess(handles_->process.hProcess, 1);
  } else if (waited != WAIT_OBJECT_0) {
    TerminateProcess(handles_->process.hProcess, 1);
    // TerminateProcess only requests the end, so this second wait holds the caller until the
    // process is really gone.
    WaitForSingleObject(handles_->process.hProcess, INFINITE);
    exit_.timedOut = true;
  } else {
    DWORD code = 0;
    // On failure `code` stays 0, which would look like success; waitFailed is what makes
    // succeeded() answer false.
    if (!GetExitCodeProcess(handles_->process.hProcess, &code)) {
      exit_.waitFailed = true;
      exit_.reason = windowsErrorText(GetLastError());
    }
    exit_.code = static_cast<int>(code);
    // Exception codes carry the error severity in their top bits.
    exit_.signalled = (code & 0xC0000000u) == 0xC0000000u;
  }
  finished_ = true;
  return exit_;
}

std::string executablePath() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

#else

// A descriptor of -1 means that this pipe was not asked for or is already closed; closeInput() and
// the destructor test for it.
struct ChildProcess::Handles {
  pid_t pid = -1;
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
  // Hands the descriptor to the caller, who must close it from then on; the destructor then finds
  // -1 and leaves it alone.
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
  // For a pipe, inRead and outWrite are the child's ends, inWrite and outRead the parent's.
  // Whatever is not released closes with this object. The parent must not keep outWrite, or a read
  // from outRead would never see the end of the child's output.
  Descriptor inRead, inWrite, outRead, outWrite, inFile, outFile, errFile;

  bool open(const ChildProcess::Options& options, std::string* error) {
    auto makePipe = [&](Descriptor* read, Descriptor* write) {
      int fds[2];
      // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
      // could leak the descriptors.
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
      // The conditional yields a temporary string in both cases, and binding it to a const
      // reference keeps it alive to the end of the lambda.
      const std::string& name = kind == ChildProcess::Stream::kNull ? std::string("/dev/null") : path;
      const int flags = (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC;
      into->reset(::open(name.c_str(), flags, 0600));
      if (into->get() < 0) {
        *error = "cannot open '" + name + "' for a child process: " + errnoText(errno);
        return false;
      }
      return true;
    };
    // Stops at the first failure, so `error` holds that one reason, and the members close what was
    // opened before it. An inherited stream opens nothing.
    return (options.in != ChildProcess::Stream::kPipe || makePipe(&inRead, &inWrite)) &&
           (options.out != ChildProcess::Stream::kPipe || makePipe(&outRead, &outWrite)) &&
           openFile(options.in, options.inPath, false, &inFile) &&
           openFile(options.out, options.outPath, true, &outFile) &&
           openFile(options.err, options.errPath, true, &errFile);
  }

  // In the child: dup2 clears close-on-exec on the copies, and only on them.
  void connect() const {
    // A stream has one kind, so at most one of its pipe end and its file is open here. With
    // neither, the child keeps the stream it got through the fork.
    if (inRead.get() >= 0) dup2(inRead.get(), 0);
    if (inFile.get() >= 0) dup2(inFile.get(), 0);
    if (outWrite.get() >= 0) dup2(outWrite.get(), 1);
    if (outFile.get() >= 0) dup2(outFile.get(), 1);
    if (errFile.get() >= 0) dup2(errFile.get(), 2);
  }
};

// The monotonic clock keeps deadlines right when the system time is changed. 5 s and 250,999,999
// ns give 5250.
int64_t nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string* error) {
  ChildStreams streams;
  if (!streams.open(options, error)) return nullptr;
  // A child that dies must show as a failed write, not end this process.
  if (options.in == Stream::kPipe) signal(SIGPIPE, SIG_IGN);

  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive their use here; execvp needs the
  // list to end in a null.
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a process: " + errnoText(errno);
    return nullptr;
  }
  if (pid == 0) {
    streams.connect();
    // Returns only on failure, so the lines after it run just when the program could not be
    // started. The parent has its child object by then and learns of it as exit status 127.
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start '%s': %s\n", args[0], std::strerror(errno));
    // _exit rather than exit: the copied process must not run the parent's exit handlers or flush
    // its copy of the parent's buffered output.
    _exit(127);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = std::make_unique<Handles>();
  child->handles_->pid = pid;
  // The parent's pipe ends move to the child object; the child's ends close when `streams` goes
  // out of scope.
  child->handles_->toChild = streams.inWrite.release();
  child->handles_->fromChild = streams.outRead.release();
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
  // Text still buffered at the fork would exist in both processes and be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a process: " + errnoText(errno);
    return nullptr;
  }
  if (pid == 0) {
    streams.connect();
    // If the child kept a read end of its own, its writes would not fail once the parent had gone.
    resultRead.reset();
    const int status = body(resultWrite.get());
    std::fflush(stdout);
    std::fflush(stderr);
    // The system keeps the low 8 bits of the status, so a body that answers 256 is seen as 0.
    // _exit skips the flushing, hence the two calls above.
    _exit(status);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = std::make_unique<Handles>();
  child->handles_->pid = pid;
  child->handles_->toChild = streams.inWrite.release();
  // The result pipe takes the place of standard output for read() and readToEnd(). The parent's
  // copy of the write end closes on return, so the reader sees the end once the child is done.
  child->handles_->fromChild = resultRead.release();
  return child;
}

ChildProcess::~ChildProcess() {
  if (!handles_) return;
  // The pipe ends go first, then wait(0) collects a child that has ended or kills one that still
  // runs. There is no grace period, so call wait() first if the child should finish.
  closeInput();
  if (handles_->fromChild >= 0) close(handles_->fromChild);
  if (!finished_) wait(0);
}

bool ChildProcess::write(const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    // A pipe may take just part of the data, so the loop goes on with the rest; it blocks while
    // the pipe is full.
    const ssize_t written = ::write(handles_->toChild, next, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

bool ChildProcess::read(void* data, size_t bytes) {
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = ::read(handles_->fromChild, next, bytes);
    if (got < 0 && errno == EINTR) continue;
    // An end of data before `bytes` have come counts as failure: if 8 are wanted and 5 arrive,
    // those 5 are in `data` and the answer is false.
    if (got <= 0) return false;
    next += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

bool ChildProcess::readToEnd(std::string* text, int timeoutMs) {
  // One deadline for the whole transfer, not for each chunk. Text received before a failure stays
  // appended to `text`.
  const int64_t deadline = nowMs() + timeoutMs;
  char chunk[4096];
  for (;;) {
    if (timeoutMs >= 0) {
      const int64_t left = deadline - nowMs();
      if (left <= 0) return false;
      pollfd ready{handles_->fromChild, POLLIN, 0};
      // Polling first keeps read() from blocking past the deadline. `left` is never more than
      // `timeoutMs`, so it fits an int. A closed pipe also ends the poll, and read() then answers
      // 0.
      const int polled = poll(&ready, 1, static_cast<int>(left));
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return false;
      if (polled == 0) return false;
    }
    const ssize_t got = ::read(handles_->fromChild, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(chunk, static_cast<size_t>(got));
  }
}

void ChildProcess::closeInput() {
  if (handles_->toChild >= 0) close(handles_->toChild);
  // Makes a second call harmless, such as the destructor's; the old number may by then belong to
  // another open file.
  handles_->toChild = -1;
}

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  // Set before the outcome is known, so even a failed wait is final. Once collected, the process
  // id may be reused and must not be waited for or killed again.
  finished_ = true;
  const int64_t deadline = nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  int status = 0;
  for (;;) {
    // Without a limit this blocks; with one it only looks. It comes before the deadline test, so
    // wait(0) still reports the real status of a child that has already ended.
    const pid_t done = waitpid(handles_->pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (done == handles_->pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      exit_.waitFailed = true;
      exit_.reason = errnoText(errno);
      return exit_;
    }
    if (nowMs() >= deadline) {
      kill(handles_->pid, SIGKILL);
      // A killed child remains as a zombie until it is collected; SIGKILL cannot be ignored, so
      // this wait needs no limit.
      while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
      }
      exit_.timedOut = true;
      return exit_;
    }
    // Sleeps 2 ms between looks: a limit of 5 ms gives looks at about 0, 2, 4 and 6 ms, with the
    // kill at the last.
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (WIFSIGNALED(status)) {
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
  // readlink writes no terminating null, so the length has to be passed on. A failure gives an
  // empty string.
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

#endif

int runProgram(const std::vector<std::string>& argv, std::string* error) {
  std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, ChildProcess::Options{}, error);
  if (!child) return -1;
  // Waits without a limit, so timedOut cannot be set here.
  const ChildProcess::Exit exit = child->wait();
  if (exit.waitFailed) {
    *error = "'" + argv[0] + "' " + exit.describe();
    return -1;
  }
  // Signal 9 gives 137, as in a shell. The mask keeps a Windows exception code small: 0xC0000005
  // gives 128 + 5 = 133.
  return exit.signalled ? 128 + (exit.code & 0x7F) : exit.code;
}

}  // namespace qvhost
