#include "tools/hostlib/child_process.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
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
  if (timedOut) {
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
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE openStream(ChildProcess::Stream kind, const std::string& path, bool forWriting,
                  DWORD standard, std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  switch (kind) {
    case ChildProcess::Stream::kInherit: return GetStdHandle(standard);
    case ChildProcess::Stream::kNull:
    case ChildProcess::Stream::kFile: {
      const char* name = kind == ChildProcess::Stream::kNull ? "NUL" : path.c_str();
      HANDLE handle = CreateFileA(name, forWriting ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  forWriting ? CREATE_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open '" + path + "' for a child process";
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
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &child->handles_->process);
  closeOwned();
  if (!started) {
    *error = "cannot start '" + argv[0] + "' (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (!finished_ && handles_) wait(0);
  if (handles_) {
    CloseHandle(handles_->process.hProcess);
    CloseHandle(handles_->process.hThread);
  }
}

bool ChildProcess::write(const void*, size_t) { return false; }
bool ChildProcess::read(void*, size_t) { return false; }
void ChildProcess::closeInput() {}

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  const DWORD waited = WaitForSingleObject(handles_->process.hProcess,
                                           timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(handles_->process.hProcess, 1);
    WaitForSingleObject(handles_->process.hProcess, INFINITE);
    exit_.timedOut = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(handles_->process.hProcess, &code);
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

struct ChildProcess::Handles {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
};

namespace {

int openFor(ChildProcess::Stream kind, const std::string& path, bool forWriting) {
  if (kind == ChildProcess::Stream::kNull) return open("/dev/null", forWriting ? O_WRONLY : O_RDONLY);
  if (kind != ChildProcess::Stream::kFile) return -1;
  return forWriting ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string* error) {
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if ((options.in == Stream::kPipe && pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.out == Stream::kPipe && pipe2(outPipe, O_CLOEXEC) != 0)) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const int inFile = openFor(options.in, options.inPath, false);
  const int outFile = openFor(options.out, options.outPath, true);
  const int errFile = openFor(options.err, options.errPath, true);
  if ((options.in == Stream::kFile && inFile < 0) || (options.out == Stream::kFile && outFile < 0) ||
      (options.err == Stream::kFile && errFile < 0)) {
    *error = "cannot open a file for a child process's standard streams";
    return nullptr;
  }
  // A bridge that dies must show as a failed write, not end this process.
  if (options.in == Stream::kPipe) signal(SIGPIPE, SIG_IGN);

  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    if (options.in == Stream::kPipe) dup2(inPipe[0], 0);
    if (inFile >= 0) dup2(inFile, 0);
    if (options.out == Stream::kPipe) dup2(outPipe[1], 1);
    if (outFile >= 0) dup2(outFile, 1);
    if (errFile >= 0) dup2(errFile, 2);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start '%s': %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  for (int fd : {inPipe[0], outPipe[1], inFile, outFile, errFile}) {
    if (fd >= 0) close(fd);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = std::make_unique<Handles>();
  child->handles_->pid = pid;
  child->handles_->toChild = inPipe[1];
  child->handles_->fromChild = outPipe[0];
  return child;
}

ChildProcess::~ChildProcess() {
  if (!handles_) return;
  closeInput();
  if (handles_->fromChild >= 0) close(handles_->fromChild);
  if (!finished_) wait(0);
}

bool ChildProcess::write(const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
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
    if (got <= 0) return false;
    next += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

void ChildProcess::closeInput() {
  if (handles_->toChild >= 0) close(handles_->toChild);
  handles_->toChild = -1;
}

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  int status = 0;
  int waitedMs = 0;
  for (;;) {
    const pid_t done = waitpid(handles_->pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (done == handles_->pid) break;
    if (done < 0 && errno != EINTR) break;
    if (timeoutMs >= 0 && waitedMs >= timeoutMs) {
      kill(handles_->pid, SIGKILL);
      waitpid(handles_->pid, &status, 0);
      exit_.timedOut = true;
      finished_ = true;
      return exit_;
    }
    if (timeoutMs >= 0) {
      const timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      waitedMs += 5;
    }
  }
  if (WIFSIGNALED(status)) {
    exit_.signalled = true;
    exit_.code = WTERMSIG(status);
  } else {
    exit_.code = WEXITSTATUS(status);
  }
  finished_ = true;
  return exit_;
}

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

#endif

int runProgram(const std::vector<std::string>& argv, std::string* error) {
  std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, ChildProcess::Options{}, error);
  if (!child) return -1;
  const ChildProcess::Exit exit = child->wait();
  return exit.signalled ? 128 + (exit.code & 0x7F) : exit.code;
}

}  // namespace qvhost
