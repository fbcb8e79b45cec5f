// What both platforms' child processes share: the description of an outcome, the names of
// crashes, and running a program to its end. The platform parts are child_process_posix.cpp and
// child_process_windows.cpp.
#include "tools/hostlib/processes/child_process.h"

#include <cstdio>
#include <cstring>

#include "tools/hostlib/system/system_error.h"

namespace qvhost {

std::string signalName(int signalNumber) {
  // The table of Linux's numbers, which a Windows build needs too: it reads a Linux child's
  // report through the channel of module_child.h.
  static const char* const kNames[] = {
      nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO", "SIGPWR",  "SIGSYS"};
  if (signalNumber > 0 && signalNumber < static_cast<int>(sizeof kNames / sizeof kNames[0])) {
    return kNames[signalNumber];
  }
  return "signal " + std::to_string(signalNumber);
}

std::string ChildProcess::Exit::describe() const {
  if (waitFailed) return "could not be waited for: " + reason;
  if (timedOut) return "timed out and was killed";
#if defined(_WIN32)
  if (signalled) return "crashed (" + exceptionName(static_cast<uint32_t>(code)) + ")";
#else
  if (signalled) return "crashed (" + signalName(code) + ")";
#endif
  return "exited with status " + std::to_string(code);
}

int runProgram(const std::vector<std::string>& argv, std::string* error) {
  std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, ChildProcess::Options{}, error);
  if (!child) return -1;
  const ChildProcess::Exit exit = child->wait();
  if (exit.waitFailed) {
    *error = "'" + argv[0] + "' " + exit.describe();
    return -1;
  }
  return exit.signalled ? 128 + (exit.code & 0x7F) : exit.code;
}

bool ChildProcess::readToEnd(std::string* text, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    const int left = timeoutMs < 0 ? -1 : static_cast<int>(deadline - monotonicMs());
    if (timeoutMs >= 0 && left <= 0) return false;
    switch (readSome(text, left)) {
      case ReadOutcome::kData: break;
      case ReadOutcome::kEnd: return true;
      case ReadOutcome::kTimeout:
      case ReadOutcome::kFailed: return false;
    }
  }
}

}  // namespace qvhost
