// qvhost compare REFERENCE CANDIDATE: runs both modules through the same deterministic
// scenarios (compare_scenarios.h) and fails at the first difference in their output or in the
// host calls they make. Each module is traced in a child process of its own (a Windows module
// through the Windows build under wine), so that a crash fails the comparison instead of ending
// it, and modules of both kinds can be compared with each other.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tools/hostlib/child_process.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/compare_scenarios.h"
#include "tools/qvhost/compare_trace.h"
#include "tools/qvhost/module_file.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qvhost {

namespace {

constexpr char kUsage[] = "qvhost compare REFERENCE CANDIDATE [--seed N] [--timeout S]";

struct CompareOptions {
  bool help = false;
  std::string reference;
  std::string candidate;
  std::string traceModule;  // --trace MODULE FILE: the child's part, one module into a file
  std::string traceFile;
  uint32_t seed = 1;
  int timeoutSeconds = 600;
};

// All of compare's command line in one place.
CompareOptions parseCompareOptions(const Args& args) {
  const ParsedArgs parsed(args, {"--seed", "--timeout"}, {"--trace"});
  CompareOptions options;
  options.help = parsed.help();
  if (options.help) return options;
  parsed.expectPositionals(2, kUsage);
  if (parsed.has("--trace")) {
    options.traceModule = parsed.positionals()[0];
    options.traceFile = parsed.positionals()[1];
  } else {
    options.reference = parsed.positionals()[0];
    options.candidate = parsed.positionals()[1];
  }
  if (parsed.has("--seed")) options.seed = static_cast<uint32_t>(parsePositiveInteger(parsed.value("--seed"), "seed", 0x7FFFFFFF));
  if (parsed.has("--timeout")) options.timeoutSeconds = parsePositiveInteger(parsed.value("--timeout"), "timeout", 86400);
  return options;
}

std::string traceName(const char* which) {
#if defined(_WIN32)
  const char* dir = std::getenv("TEMP");
  const std::string base = dir != nullptr ? dir : ".";
  const int pid = _getpid();
#else
  const char* dir = std::getenv("TMPDIR");
  const std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  const int pid = static_cast<int>(getpid());
#endif
  return base + "/qvhost-compare-" + std::to_string(pid) + "-" + which + ".trace";
}

int traceOne(const CompareOptions& options) {
  if (needsWindowsBuild(options.traceModule)) {
    return runWindowsBuild({"compare", "--trace", windowsPath(options.traceModule), windowsPath(options.traceFile),
                            "--seed", std::to_string(options.seed)});
  }
  std::unique_ptr<ModuleLibrary> library = loadModule(options.traceModule);
  Trace trace;
  std::string problem;
  if (!recordScenarios(*library, options.seed, &trace, &problem)) throw CommandFailure(options.traceModule + ": " + problem);
  if (!trace.write(options.traceFile)) throw CommandFailure("cannot write the trace '" + options.traceFile + "'");
  return 0;
}

// Traces one module in a child; the trace, or a CommandFailure saying why there is none.
Trace traceInChild(const std::string& module, const char* which, const CompareOptions& options) {
  const std::string path = traceName(which);
  ChildProcess::Options streams;
  streams.in = ChildProcess::Stream::kNull;
  std::string error;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(
      {executablePath(), "compare", "--trace", module, path, "--seed", std::to_string(options.seed)}, streams, &error);
  if (!child) throw CommandFailure(error);
  const ChildProcess::Exit exit = child->wait(options.timeoutSeconds * 1000);
  Trace trace;
  std::string problem;
  const bool read = Trace::read(path, &trace, &problem);
  std::remove(path.c_str());
  if (exit.timedOut || exit.signalled || exit.code != 0) {
    throw CommandFailure(std::string("tracing the ") + which + " '" + module + "': the run " + exit.describe());
  }
  if (!read) throw CommandFailure(std::string("tracing the ") + which + " '" + module + "': " + problem);
  return trace;
}

void requireModuleFile(const std::string& path) {
  if (!std::ifstream(path, std::ios::binary)) throw CommandFailure("cannot open '" + path + "'");
}

}  // namespace

int runCompare(const Args& args) {
  const CompareOptions options = parseCompareOptions(args);
  if (options.help) {
    std::printf("usage: %s\n\nRuns REFERENCE and CANDIDATE, each a Windows or a Linux module, through the same\n"
                "deterministic scenarios and exits with status 1 at the first difference in their output\n"
                "samples or in the host calls they make, naming the scenario, the block and sample or the\n"
                "call, and both values. Any NaN matches any NaN.\n\n"
                "  --seed N      seed of the random material (default 1)\n"
                "  --timeout S   seconds each module may take (default 600)\n",
                kUsage);
    return 0;
  }
  if (!options.traceModule.empty()) return traceOne(options);
  requireModuleFile(options.reference);
  requireModuleFile(options.candidate);
  const Trace reference = traceInChild(options.reference, "reference", options);
  const Trace candidate = traceInChild(options.candidate, "candidate", options);
  const std::string difference = firstTraceDifference(reference, candidate);
  if (!difference.empty()) {
    std::printf("compare: '%s' and '%s' differ\n  %s\n", options.reference.c_str(), options.candidate.c_str(),
                difference.c_str());
    return 1;
  }
  std::printf("compare: '%s' and '%s' agree in %zu trace entries (output samples and host calls)\n",
              options.reference.c_str(), options.candidate.c_str(), reference.entries().size());
  return 0;
}

}  // namespace qvhost
