// qvhost validate: runs every check of validate_checks.cpp against a module and reports one
// line per check. Each check runs in a child process of its own, so that a module that crashes
// or hangs fails that check instead of ending the report.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/forwarding.h"
#include "tools/qvhost/internal_command.h"
#include "tools/qvhost/junit_report.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

namespace {

// Every check takes well under a second on the module; the limit leaves room for slow machines,
// sanitizers and wine's start-up, while a module that hangs in every check still ends in minutes.
constexpr int kDefaultTimeoutSeconds = 30;
// One call into the module (a block, an event, open) takes microseconds; one that makes no
// progress for this long hangs, on any machine. The host's own work between calls is not timed
// by it.
constexpr int kDefaultWatchdogSeconds = 10;

struct ValidateOptions {
  std::string module;
  std::string checks;
  bool list = false;
  bool inProcess = false;
  std::string junit;
  std::string seed = "1";
  std::string timeout = std::to_string(kDefaultTimeoutSeconds);
  std::string watchdog = std::to_string(kDefaultWatchdogSeconds);
  bool keepGoing = false;
};

std::string checkList() {
  std::string text = "checks:\n";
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

CheckOutcome runInChild(const std::string& checkName, const std::string& modulePath, uint32_t seed,
                        int timeoutMs, int watchdogMs) {
  ModuleChild::Settings settings;
  settings.totalMs = timeoutMs;
  settings.stallMs = watchdogMs;
  settings.stallInModuleOnly = true;
  settings.purpose = "validate";
  std::string error;
  std::unique_ptr<ModuleChild> child = ModuleChild::start(
      {executablePath(), "validate-check", modulePath, checkName, "--seed", std::to_string(seed)}, settings, &error);
  if (!child) return CheckOutcome{false, error};
  ModuleChild::Message result;
  const bool answered = child->receive(&result) && result.type == channel::kResult;
  const std::string failure = child->finish(1);
  if (!failure.empty()) {
    const ModulePhase phase = child->lastPhase().phase;
    CheckOutcome ended{false, failure};
    ended.endedInProcessing = phase == ModulePhase::kBlock || phase == ModulePhase::kEvent;
    return ended;
  }
  if (!answered) return CheckOutcome{false, "the check ended without a result"};
  const std::string body = result.text();
  return CheckOutcome{body.rfind("PASS ", 0) == 0, body.substr(5)};
}

// The first thing validate does with a module: load it, describe it, make an instance, describe
// its pins and open it, in a child. A module that fails here fails every check the same way, so
// the rest is skipped.
CheckOutcome probe(const std::string& modulePath, bool inProcess, int timeoutMs) {
  try {
    if (inProcess) readDeclaration(*loadModule(modulePath), true);
    else describeInChild(modulePath, timeoutMs, true);
    return CheckOutcome{true, ""};
  } catch (const CommandFailure& failure) {
    return CheckOutcome{false, failure.what()};
  }
}

uint32_t parseSeed(const std::string& text) {
  return static_cast<uint32_t>(parsePositiveInteger(text, "seed", 0x7FFFFFFF));
}

const ValidationCheck& findCheck(const std::string& name) {
  for (const ValidationCheck& check : validationChecks()) {
    if (name == check.name) return check;
  }
  throw usageError("no check named '" + name + "' (see --list)");
}

int runValidate(const ValidateOptions& options) {
  if (options.list) {
    for (const ValidationCheck& check : validationChecks()) printLine("%s", check.name);
    return 0;
  }
  if (options.module.empty()) throw usageError("MODULE is required (or --list)");
  const std::string& modulePath = options.module;
  const uint32_t seed = parseSeed(options.seed);
  const int timeoutMs = parseSecondsAsMs(options.timeout, "timeout", 86400);
  const int watchdogMs = parseSecondsAsMs(options.watchdog, "watchdog", 86400);

  std::vector<const ValidationCheck*> chosen;
  if (!options.checks.empty()) {
    std::stringstream names(options.checks);
    std::string name;
    while (std::getline(names, name, ',')) chosen.push_back(&findCheck(name));
  } else {
    for (const ValidationCheck& check : validationChecks()) chosen.push_back(&check);
  }

  if (!options.junit.empty()) requireReportWritable(options.junit);
  if (needsWindowsBuild(modulePath)) return forwardToWindowsBuild(modulePath, options.junit);
  // A file that is no module image at all is bad input, named with what it is.
  requireModuleFile(modulePath);

  printLine("validating '%s' (seed %u)", shownPath(modulePath).c_str(), seed);
  size_t failed = 0;
  size_t warned = 0;
  std::vector<JunitCase> cases;
  std::string skipReason;  // set once the module has failed to load or to describe itself
  // Set once the module crashed or hung in processing: the later checks that process would end
  // the same way, each after its own wait, so they fail at once with that reason.
  std::string endedInProcessing;
  for (const ValidationCheck* check : chosen) {
    if (check->runOnFile == nullptr && skipReason.empty()) {
      const CheckOutcome loaded = probe(modulePath, options.inProcess, timeoutMs);
      skipReason = loaded.passed ? "-" : loaded.detail;
      if (!loaded.passed) {
        ++failed;
        printLine("FAIL  %-20s %s", "load-and-open", loaded.detail.c_str());
        cases.push_back({"load-and-open", JunitCase::Result::kFailed, loaded.detail});
      }
    }
    if (check->runOnFile == nullptr && skipReason != "-") {
      printLine("SKIP  %-20s the module does not load, describe itself or open", check->name);
      cases.push_back({check->name, JunitCase::Result::kSkipped, "the module does not load, describe itself or open"});
      continue;
    }
    const bool failFast = check->processes && !endedInProcessing.empty() && !options.keepGoing;
    const CheckOutcome outcome = check->runOnFile != nullptr ? check->runOnFile(modulePath)
                                 : failFast                   ? CheckOutcome{false, "not run: " + endedInProcessing}
                                 : options.inProcess          ? runHere(*check, *loadModule(modulePath), seed)
                                                              : runInChild(check->name, modulePath, seed, timeoutMs, watchdogMs);
    if (outcome.endedInProcessing && endedInProcessing.empty()) {
      endedInProcessing = "in " + std::string(check->name) + ", " + outcome.detail + " (--keep-going runs it)";
    }
    if (!outcome.passed) ++failed;
    if (outcome.passed && outcome.warning) ++warned;
    printLine("%s  %-20s %s", !outcome.passed ? "FAIL" : outcome.warning ? "WARN" : "PASS", check->name, outcome.detail.c_str());
    cases.push_back({check->name, outcome.passed ? JunitCase::Result::kPassed : JunitCase::Result::kFailed,
                     outcome.passed ? "" : outcome.detail});
  }
  if (!options.junit.empty()) writeJunitReport(options.junit, "qvhost validate " + shownPath(modulePath), cases);
  if (failed == 0) {
    const std::string warnings = warned == 0 ? "" : ", " + std::to_string(warned) + " with a warning (WARN)";
    printLine("validate: all %u checks passed%s", static_cast<unsigned>(chosen.size()), warnings.c_str());
  } else if (skipReason != "-" && !skipReason.empty()) {
    printLine("validate: FAILED: the module does not load, describe itself or open; the other checks were skipped");
  } else {
    printLine("validate: %u of %u checks FAILED", static_cast<unsigned>(failed), static_cast<unsigned>(chosen.size()));
  }
  printLine("validate does not check the output's values: compare them with a trusted build with\n"
            "  qvhost compare REFERENCE CANDIDATE");
  return failed == 0 ? 0 : 1;
}

// One check in a child of validate: its result through the channel.
int runCheckChild(const std::string& modulePath, const std::string& name, const std::string& seed) {
  if (!ChildChannel::open()) throw CommandFailure("no channel to the validating process");
  const uint32_t seedValue = parseSeed(seed);
  const ValidationCheck& check = findCheck(name);
  std::unique_ptr<ModuleLibrary> library = loadModule(modulePath);
  const CheckOutcome outcome = runHere(check, *library, seedValue);
  // Out before anything at exit can end the process without sending (a leak checker does).
  ChildChannel::send(channel::kResult, std::string(outcome.passed ? "PASS " : "FAIL ") + outcome.detail);
  return outcome.passed ? 0 : 1;
}

}  // namespace

void addValidateCommand(CLI::App& app, int* status) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command = app.add_subcommand("validate", "a validation suite, one line per check");
  command->footer(
      "Runs a validation suite against MODULE through its exports and prints one line per check\n"
      "(PASS or FAIL with the detail), then a summary. The exit status is 1 if any check failed.\n"
      "Every check runs in a child process: a crash or a hang is reported as that check's\n"
      "failure. Once the module has crashed or hung in a block or an event, the later checks\n"
      "that process fail at once with that reason, unless --keep-going.\n\n" + checkList());
  command->add_option("MODULE", options->module, "the module file")->type_name("");
  command->add_option("-c,--check", options->checks, "run only these checks (comma-separated names)")->type_name("NAMES");
  command->add_flag("-l,--list", options->list, "list the checks and exit");
  command->add_flag("--in-process", options->inProcess, "run the checks in this process (faster; a crash ends the run)");
  command->add_option("-s,--seed", options->seed, "seed of the random stimuli")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds per check before it counts as hung")->type_name("S")
      ->capture_default_str();
  command->add_option("-w,--watchdog", options->watchdog, "seconds one call into the module may take (hung beyond)")
      ->type_name("S")->capture_default_str();
  command->add_flag("--keep-going", options->keepGoing,
                    "run the later checks after a crash or hang in processing");
  command->add_option("--junit", options->junit, "also write a JUnit XML report, one test case per check")
      ->type_name("FILE");
  command->callback([options, status] { *status = runValidate(*options); });

  auto child = std::make_shared<std::vector<std::string>>(3);
  CLI::App* check = addInternalCommand(app, "validate-check");
  check->add_option("MODULE", (*child)[0])->required();
  check->add_option("CHECK", (*child)[1])->required();
  check->add_option("--seed", (*child)[2])->required();
  check->callback([child, status] { *status = runCheckChild((*child)[0], (*child)[1], (*child)[2]); });
}

}  // namespace qvhost
