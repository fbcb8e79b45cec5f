// Child processes on Windows: CreateProcess, anonymous pipes, a job object per child.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/system_error.h"

namespace qvhost {

// Starts a child suspended, puts it in a job object, and only then lets it run, so that ending the
// job ends the whole tree. ChildStreams and environmentBlock prepare what CreateProcess needs; the
// parent's pipe ends then move into these handles, which the transfer methods use until
// closeInput() or the destructor closes them. kill() only marks and terminates, while wait()
// settles the outcome once in exit_ and sets finished_, after which both leave the child alone.
// The process handle stays open until the destructor, since wait() and kill() need it.
struct ChildProcess::Handles {
  PROCESS_INFORMATION process{};
  HANDLE job = nullptr;  // the child and every process it starts; null if none could be made
  HANDLE toChild = nullptr;
  HANDLE fromChild = nullptr;
};

namespace {

// The quoting that the C runtime's command-line parser undoes.
std::string quoteArgument(const std::string& argument) {
  // An empty argument must be quoted, or it would vanish from the command line and shift those
  // after it.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    // Backslashes are held back until the next character is known, because the parser treats them
    // as escapes only in front of a quote.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before other characters the
    // count stays as it was.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled too; otherwise the
  // last one would escape it and the argument would run on into the next.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// A handle closed when it goes out of scope, unless released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    // Both null and INVALID_HANDLE_VALUE count as empty, since CreateFile reports failure with the
    // latter.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The handles of the child's standard streams: the child's ends inheritable, the parent's not.
struct ChildStreams {
  OwnedHandle in, out, err;         // the child's ends, when this process made them
  OwnedHandle toChild, fromChild;   // the parent's ends of the pipes
  // What the child is given, borrowed and never closed through these fields: either one of the
  // owned ends above or, for kInherit, this process's own standard handle.
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;

  bool open(const ChildProcess::Options& options, std::string* error) {
    return openOne(options.in, options.inPath, false, STD_INPUT_HANDLE, &in, &toChild, &childIn, error) &&
           openOne(options.out, options.outPath, true, STD_OUTPUT_HANDLE, &out, &fromChild, &childOut, error) &&
           openOne(options.err, options.errPath, true, STD_ERROR_HANDLE, &err, nullptr, &childErr, error);
  }

 private:
  static bool openOne(ChildProcess::Stream kind, const std::string& path, bool childWrites, DWORD standard,
                      OwnedHandle* childEnd, OwnedHandle* parentEnd, HANDLE* chosen, std::string* error) {
    // The TRUE makes handles created with these attributes inheritable, which the child's ends
    // must be to reach it through CreateProcess.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (kind) {
      case ChildProcess::Stream::kInherit: *chosen = GetStdHandle(standard); return true;
      case ChildProcess::Stream::kNull:
      case ChildProcess::Stream::kFile: {
        const char* name = kind == ChildProcess::Stream::kNull ? "NUL" : path.c_str();
        childEnd->reset(CreateFileA(name, childWrites ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    childWrites ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (childEnd->get() == INVALID_HANDLE_VALUE) {
          // Drops the invalid value without a system call, so that GetLastError() below still
          // tells why the file could not be opened.
          childEnd->release();
          *error = "cannot open '" + std::string(name) + "' for a child process: " + windowsErrorText(GetLastError());
          return false;
        }
        *chosen = childEnd->get();
        return true;
      }
      case ChildProcess::Stream::kPipe: {
        // Only standard error passes no parent end, as Handles has no place for a third pipe.
        if (parentEnd == nullptr) {
          *error = "a child's standard error cannot be a pipe";
          return false;
        }
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 1 << 20)) {
          *error = "cannot create a pipe: " + windowsErrorText(GetLastError());
          return false;
        }
        childEnd->reset(childWrites ? write : read);
        parentEnd->reset(childWrites ? read : write);
        // CreatePipe made both ends inheritable. If the child inherited the parent's end of its
        // own standard input, closeInput() would never show it the end of the input.
        SetHandleInformation(parentEnd->get(), HANDLE_FLAG_INHERIT, 0);
        *chosen = childEnd->get();
        return true;
      }
    }
    return false;
  }
};

// The parent's environment with `settings` (NAME=VALUE) in place of its own values, as the
// block CreateProcess takes. Names are compared without case, as Windows does.
std::vector<char> environmentBlock(const std::vector<std::string>& settings) {
  // The search for '=' starts at the second character because Windows keeps entries whose names
  // begin with one: "=C:=C:\work" gives "=C:", and "Path=C:\bin" gives "PATH".
  auto nameOf = [](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=', 1));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  std::vector<std::string> entries;
  char* strings = GetEnvironmentStringsA();
  // The system's block is a run of NUL-terminated strings that an empty one ends, so each step
  // skips a string and its terminator.
  for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || nameOf(setting) == nameOf(entry);
    if (!replaced) entries.push_back(entry);
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  entries.insert(entries.end(), settings.begin(), settings.end());
  // Windows expects the block sorted by name without regard to case, and the appended settings
  // would otherwise stand at its end.
  std::sort(entries.begin(), entries.end(),
            [&](const std::string& a, const std::string& b) { return nameOf(a) < nameOf(b); });
  std::vector<char> block;
  for (const std::string& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back('\0');
  }
  // A second NUL closes the block: A=1 and B=2 become "A=1", NUL, "B=2", NUL, NUL.
  block.push_back('\0');
  return block;
}

// A job that ends every process in it when its last handle closes. Null if the system has none
// to give (the child then runs without one and is ended alone).
HANDLE makeJob() {
  // Without security attributes the handle is not inheritable, so no child can hold the job open.
  // If this process dies, its handle closes and the job ends with it.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

// Counts from the system's start in steps of roughly 10 to 16 ms, so only differences mean
// anything and short limits are coarse.
int64_t monotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string* error) {
  std::string commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += quoteArgument(argument);
  }
  ChildStreams streams;
  if (!streams.open(options, error)) return nullptr;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.childIn;
  startup.hStdOutput = streams.childOut;
  startup.hStdError = streams.childErr;
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->handles_ = std::make_unique<Handles>();
  // CreateProcess takes the command line as a writable, NUL-terminated buffer, hence the copy.
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  std::vector<char> environment = environmentBlock(options.environment);
  // Suspended until it is in its job, so that nothing it starts escapes the job.
  const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      environment.data(), nullptr, &startup, &child->handles_->process);
  if (!started) {
    *error = "cannot start '" + argv[0] + "': " + windowsErrorText(GetLastError());
    // With no handles the destructor returns at once, instead of waiting for and closing a process
    // that never existed.
    child->handles_.reset();
    return nullptr;
  }
  child->handles_->job = makeJob();
  if (child->handles_->job != nullptr &&
      !AssignProcessToJobObject(child->handles_->job, child->handles_->process.hProcess)) {
    // The job is still empty, so closing it ends nothing. From here a null job means that kill()
    // reaches the child alone.
    CloseHandle(child->handles_->job);
    child->handles_->job = nullptr;
  }
  if (child->handles_->job != nullptr) registerChildGroup(reinterpret_cast<intptr_t>(child->handles_->job));
  ResumeThread(child->handles_->process.hThread);
  // Only the parent's ends are kept. The child's ends close here when `streams` goes out of scope;
  // were this process to keep a writing end, a read would never see the child close its side.
  child->handles_->toChild = streams.toChild.release();
  child->handles_->fromChild = streams.fromChild.release();
  return child;
}

ChildProcess::~ChildProcess() {
  if (!handles_) return;
  closeInput();
  if (handles_->fromChild != nullptr) CloseHandle(handles_->fromChild);
  // A limit of 0 ms takes the status of a child that has already ended and kills one that still
  // runs.
  if (!finished_) wait(0);
  if (handles_->job != nullptr) {
    // Unregistered before the handle closes, since Windows may give the same value to a new handle
    // afterwards.
    unregisterChildGroup(reinterpret_cast<intptr_t>(handles_->job));
    CloseHandle(handles_->job);
  }
  CloseHandle(handles_->process.hProcess);
  CloseHandle(handles_->process.hThread);
}

bool ChildProcess::write(const void* data, size_t bytes) {
  if (handles_->toChild == nullptr) return false;
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so a size_t length goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1 << 20));
    if (!WriteFile(handles_->toChild, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    bytes -= written;
  }
  return true;
}

bool ChildProcess::read(void* data, size_t bytes) {
  if (handles_->fromChild == nullptr) return false;
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1 << 20));
    if (!ReadFile(handles_->fromChild, next, chunk, &got, nullptr) || got == 0) {
      parkIfTerminating();
      return false;
    }
    next += got;
    bytes -= got;
  }
  return true;
}

ChildProcess::ReadOutcome ChildProcess::readSome(std::string* into, int timeoutMs) {
  if (handles_->fromChild == nullptr) return ReadOutcome::kFailed;
  // Anonymous pipes have no waiting read with a limit: the pipe is looked at until data comes.
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    DWORD available = 0;
    // Peeking fails with ERROR_BROKEN_PIPE once the child's side is closed and the pipe is
    // drained, so data sent before the child ended is still delivered first.
    if (!PeekNamedPipe(handles_->fromChild, nullptr, 0, nullptr, &available, nullptr)) {
      parkIfTerminating();
      return GetLastError() == ERROR_BROKEN_PIPE ? ReadOutcome::kEnd : ReadOutcome::kFailed;
    }
    if (available > 0) {
      std::vector<char> chunk(std::min<DWORD>(available, 1 << 20));
      DWORD got = 0;
      if (!ReadFile(handles_->fromChild, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
        parkIfTerminating();
        return GetLastError() == ERROR_BROKEN_PIPE ? ReadOutcome::kEnd : ReadOutcome::kFailed;
      }
      into->append(chunk.data(), got);
      return ReadOutcome::kData;
    }
    // Tested after the peek, so a limit of 0 ms still returns what is already there. A negative
    // limit never uses the deadline.
    if (timeoutMs >= 0 && monotonicMs() >= deadline) return ReadOutcome::kTimeout;
    Sleep(2);
  }
}

void ChildProcess::closeInput() {
  if (handles_->toChild != nullptr) CloseHandle(handles_->toChild);
  handles_->toChild = nullptr;
}

void ChildProcess::kill() {
  if (finished_ || !handles_) return;
  if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
  // Needed when there is no job; otherwise the job has already ended the process and this call
  // changes nothing.
  TerminateProcess(handles_->process.hProcess, 1);
  killed_ = true;
}

ChildProcess::Exit ChildProcess::wait(int timeoutMs) {
  if (finished_) return exit_;
  const DWORD waited = WaitForSingleObject(handles_->process.hProcess,
                                           timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  parkIfTerminating();
  if (waited == WAIT_FAILED) {
    exit_.waitFailed = true;
    exit_.reason = windowsErrorText(GetLastError());
    // This also sets killed_, but waitFailed is looked at first below, so the failure is not
    // reported as a timeout.
    kill();
  } else if (waited != WAIT_OBJECT_0) {
    kill();
    // Termination is only requested by kill(); this waits until the process has really ended.
    WaitForSingleObject(handles_->process.hProcess, INFINITE);
  }
  // Whatever the child left running in its job goes with it.
  if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
  finished_ = true;
  if (exit_.waitFailed) return exit_;
  // Comes before the exit code is read, because that would usually be just the 1 that kill()
  // passed.
  if (killed_) {
    exit_.timedOut = true;
    return exit_;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handles_->process.hProcess, &code)) {
    exit_.waitFailed = true;
    exit_.reason = windowsErrorText(GetLastError());
  }
  // Kept as a signed int, which describe() casts back: an access violation, 0xC0000005, is stored
  // as -1073741819 and counts as signalled, while status 3 stays a plain exit.
  exit_.code = static_cast<int>(code);
  // Exception codes carry the error severity in their top bits; the few exceptions of warning
  // severity (a breakpoint, a single step, a misaligned access, 0x80000001 to 0x8000001F) end a
  // process as surely.
  exit_.signalled = (code & 0xC0000000u) == 0xC0000000u || (code > 0x80000000u && code < 0x80000020u);
  return exit_;
}

std::string executablePath() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // The length excludes the terminator and is 0 on failure, which gives an empty string.
  return std::string(buffer, length);
}

}  // namespace qvhost
