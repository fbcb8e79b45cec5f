// qvhost validate: runs every check of validate_checks.cpp against a module and reports one
// line per check. Each check runs in a child process of its own, so that a module that crashes
// or hangs fails that check instead of ending the report.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/hostlib/child_process.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/module_image.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/validate_checks.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qvhost {

namespace {

constexpr char kUsage[] = "qvhost validate MODULE [--check NAME] [--list] [--in-process] [--seed N] [--timeout S]";
constexpr char kChildMarker[] = "qvhost-check-result ";

std::string helpText() {
  std::string text = std::string("usage: ") + kUsage +
                     "\n\nRuns a validation suite against MODULE through its exports and prints one line per\n"
                     "check (PASS or FAIL with the detail), then a summary. The exit status is 1 if any\n"
                     "check failed. Every check runs in a child process: a crash or a hang is reported as\n"
                     "that check's failure.\n\n"
                     "  --check NAME   run only this check (may be given as a comma-separated list)\n"
                     "  --list         list the checks and exit\n"
                     "  --in-process   run the checks in this process (faster; a crash ends the run)\n"
                     "  --seed N       seed of the random stimuli (default 1)\n"
                     "  --timeout S    seconds per check before it counts as hung (default 300)\n\nchecks:\n";
  for (const ValidationCheck& check : validationChecks()) {
    text += "  " + std::string(check.name) + std::string(20 - std::string(check.name).size(), ' ') + check.summary + "\n";
  }
  return text;
}

CheckOutcome runHere(const ValidationCheck& check, const ModuleLibrary& library, uint32_t seed) {
  try {
    return check.runOnFile != nullptr ? check.runOnFile(library.path()) : check.run(library, seed);
  } catch (const std::exception& failure) {
    return CheckOutcome{false, std::string("the check stopped: ") + failure.what()};
  }
}

std::string tempName(const std::string& what) {
#if defined(_WIN32)
  const char* dir = std::getenv("TEMP");
  const int pid = _getpid();
#else
  const char* dir = std::getenv("TMPDIR");
  const int pid = static_cast<int>(getpid());
#endif
  std::string base = dir != nullptr && *dir != '\0' ? dir : ".";
#if !defined(_WIN32)
  if (dir == nullptr) base = "/tmp";
#endif
  return base + "/qvhost-validate-" + std::to_string(pid) + "-" + what;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

CheckOutcome runInChild(const ValidationCheck& check, const std::string& modulePath, uint32_t seed,
                        int timeoutSeconds) {
  const std::string outPath = tempName(std::string(check.name) + ".out");
  const std::string errPath = tempName(std::string(check.name) + ".err");
  ChildProcess::Options options;
  options.in = ChildProcess::Stream::kNull;
  options.out = ChildProcess::Stream::kFile;
  options.outPath = outPath;
  options.err = ChildProcess::Stream::kFile;
  options.errPath = errPath;
  std::string error;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(
      {executablePath(), "validate", modulePath, "--check", check.name, "--child", "--seed", std::to_string(seed)},
      options, &error);
  if (!child) return CheckOutcome{false, error};
  const ChildProcess::Exit exit = child->wait(timeoutSeconds * 1000);
  child.reset();
  const std::string out = readFile(outPath);
  const std::string err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  const size_t marker = out.find(kChildMarker);
  if (marker != std::string::npos && !exit.timedOut && !exit.signalled && exit.code <= 1) {
    const std::string line = out.substr(marker + sizeof kChildMarker - 1);
    const size_t end = line.find('\n');
    const std::string body = line.substr(0, end);
    return CheckOutcome{body.rfind("PASS ", 0) == 0, body.substr(5)};
  }
  std::string detail = "the check " + exit.describe();
  const std::string firstError = err.substr(0, err.find('\n'));
  if (!firstError.empty()) detail += ": " + firstError;
  return CheckOutcome{false, detail};
}

}  // namespace

int runValidate(const Args& args) {
  const ParsedArgs parsed(args, {"--check", "--seed", "--timeout", "--display-module"}, {"--list", "--in-process", "--child"});
  if (parsed.help()) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (parsed.has("--list")) {
    for (const ValidationCheck& check : validationChecks()) std::printf("%s\n", check.name);
    return 0;
  }
  parsed.expectPositionals(1, kUsage);
  const std::string& modulePath = parsed.positionals()[0];
  const uint32_t seed = parsed.has("--seed")
                            ? static_cast<uint32_t>(parsePositiveInteger(parsed.value("--seed"), "seed", 0x7FFFFFFF))
                            : 1u;
  const int timeout = parsed.has("--timeout") ? parsePositiveInteger(parsed.value("--timeout"), "timeout", 86400) : 300;

  std::vector<const ValidationCheck*> chosen;
  if (parsed.has("--check")) {
    std::stringstream names(parsed.value("--check"));
    std::string name;
    while (std::getline(names, name, ',')) {
      const ValidationCheck* found = nullptr;
      for (const ValidationCheck& check : validationChecks()) {
        if (name == check.name) found = &check;
      }
      if (found == nullptr) throw usageError("no check named '" + name + "' (see --list)");
      chosen.push_back(found);
    }
  } else {
    for (const ValidationCheck& check : validationChecks()) chosen.push_back(&check);
  }

  if (needsWindowsBuild(modulePath)) {
    Args forwarded = {"validate", windowsPath(modulePath), "--display-module", modulePath, "--seed", std::to_string(seed), "--timeout", std::to_string(timeout)};
    for (const char* flag : {"--check", "--in-process"}) {
      if (!parsed.has(flag)) continue;
      forwarded.push_back(flag);
      if (std::string(flag) == "--check") forwarded.push_back(parsed.value(flag));
    }
    return runWindowsBuild(forwarded);
  }

  if (parsed.has("--child")) {
    std::unique_ptr<ModuleLibrary> library = loadModule(modulePath);
    const CheckOutcome outcome = runHere(*chosen[0], *library, seed);
    std::printf("%s%s %s\n", kChildMarker, outcome.passed ? "PASS" : "FAIL", outcome.detail.c_str());
    // Out before anything at exit can end the process without flushing (a leak checker does).
    std::fflush(stdout);
    return outcome.passed ? 0 : 1;
  }

  // A file that is no module image at all is bad input. A module image is reported on even when
  // it does not load: why it does not is what the file check tells.
  std::unique_ptr<ModuleLibrary> library;
  std::string loadFailure;
  if (!readModuleImage(modulePath).problem.empty()) library = loadModule(modulePath);

  std::printf("validating '%s' (seed %u)\n", parsed.value("--display-module", modulePath).c_str(), seed);
  std::fflush(stdout);
  size_t failed = 0;
  for (const ValidationCheck* check : chosen) {
    if (check->runOnFile == nullptr && !library && loadFailure.empty()) {
      try {
        library = loadModule(modulePath);
      } catch (const CommandFailure& failure) {
        loadFailure = std::string("the module does not load: ") + failure.what();
      }
    }
    const CheckOutcome outcome = check->runOnFile != nullptr ? check->runOnFile(modulePath)
                                 : !loadFailure.empty()      ? CheckOutcome{false, loadFailure}
                                 : parsed.has("--in-process") ? runHere(*check, *library, seed)
                                                              : runInChild(*check, modulePath, seed, timeout);
    if (!outcome.passed) ++failed;
    std::printf("%s  %-20s %s\n", outcome.passed ? "PASS" : "FAIL", check->name, outcome.detail.c_str());
    std::fflush(stdout);
  }
  if (failed == 0) {
    std::printf("validate: all %zu checks passed\n", chosen.size());
  } else {
    std::printf("validate: %zu of %zu checks FAILED\n", failed, chosen.size());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qvhost
