// qvhost: the project's own host. Loads a module through its two exports, as the host
// application does, and inspects it, renders audio through it, plots it and validates it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostlib/processes/termination.h"
#include "tools/qvhost/cli_app.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/render_job.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

#if defined(_WIN32)
// A module that crashes ends this process with the exception's code instead of a dialog or a
// debugger, so that a parent sees the failure at once; a render in this process says in which
// block, and leaves no temporary file.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  // Windows deletes no open file: the streams close first (best effort, in a crashed process).
  _fcloseall();
  qvhost::removePendingOutput();
  const long long block = static_cast<long long>(qvhost::blockInProgress());
  if (block >= 0) {
    std::fprintf(stderr, "qvhost: the module crashed in block %lld (exception 0x%08lX)\n", block,
                 static_cast<unsigned long>(code));
  } else {
    std::fprintf(stderr, "qvhost: the module crashed (exception 0x%08lX)\n",
                 static_cast<unsigned long>(code));
  }
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: a terminating signal ends the children and removes the scratch.
  qvhost::installTerminationHandling();
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endOnCrash);
#else
  // Output into a closed pipe is a failed write that the command reports (status 1), not a
  // signal that ends it silently.
  signal(SIGPIPE, SIG_IGN);
#endif
  return qvhost::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
