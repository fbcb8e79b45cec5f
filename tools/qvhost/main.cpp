// qvhost: the project's own host. Loads a module through its two exports, as the host
// application does, and inspects it, renders audio through it, plots it and validates it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr char kHelp[] =
    "usage: qvhost COMMAND [ARGS] (qvhost COMMAND --help for each)\n"
    "\n"
    "  info MODULE [--json]                     what the module declares\n"
    "  render MODULE IN OUT [--clip K | --clip-file FILE] [--block N] [--format F]\n"
    "                                           an audio file through the module\n"
    "  curve MODULE [--k LIST] [--range X] OUT.svg\n"
    "                                           the measured transfer curve as a plot\n"
    "  validate MODULE [--check NAME] [--list]  a validation suite, one line per check\n"
    "  compare REFERENCE CANDIDATE              two modules through the same scenarios, first difference\n"
    "  signal OUT.wav [--seconds S] [--rate R]  the project's test signal\n"
    "\n"
    "A Windows module (Quorvantine.sem) on Linux runs in the Windows build of qvhost under wine.\n";

#if defined(_WIN32)
// A module that crashes ends this process with the exception's code instead of a dialog or a
// debugger, so that a parent sees the failure at once.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endOnCrash);
#endif
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  const qvhost::Args args(argv + 2, argv + argc);
  try {
    if (command == "info") return qvhost::runInfo(args);
    if (command == "render") return qvhost::runRender(args);
    if (command == "curve") return qvhost::runCurve(args);
    if (command == "validate") return qvhost::runValidate(args);
    if (command == "compare") return qvhost::runCompare(args);
    if (command == "signal") return qvhost::runSignal(args);
    if (command == "bridge") return qvhost::runBridge(args);
    std::fprintf(stderr, "qvhost: unknown command '%s' (qvhost --help lists them)\n", command.c_str());
    return 2;
  } catch (const qvhost::CommandFailure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvhost %s: %s\n", command.c_str(), failure.what());
    return failure.status();
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvhost %s: %s\n", command.c_str(), failure.what());
    return 1;
  }
}
