// What both platforms' child processes share: the description of an outcome, the names of
// crashes, and running a program to its end. The platform parts are child_process_posix.cpp and
// child_process_windows.cpp.
#include "tools/hostlib/processes/child_process.h"

#include <cstdio>
#include <cstring>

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

std::string exceptionName(uint32_t code) {
  struct Named {
    uint32_t code;
    const char* name;
  };
  static const Named kNames[] = {
      {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"}, {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
      {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},      {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"}, {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},  {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},        {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},       {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"}, {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
      {0xC0000374u, "STATUS_HEAP_CORRUPTION"},        {0x80000003u, "EXCEPTION_BREAKPOINT"},
      {0x80000004u, "EXCEPTION_SINGLE_STEP"},         {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0xE06D7363u, "a C++ exception"}};
  for (const Named& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
  return text;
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
