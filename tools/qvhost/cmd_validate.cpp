// qvhost validate: runs every check of validate_checks.cpp against a module and reports one
// line per check. Each check runs in a child process of its own, so that a module that crashes
// or hangs fails that check instead of ending the report.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/junit_report.h"
#include "tools/qvhost/module_client.h"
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

// Where validate runs the module: in this process when asked (--in-process), else in a module
// server of its own for the first look and for each check, so that a crash or a hang fails that
// check only. A Windows module from the Linux build goes through one Windows server that starts
// those servers inside its own wine session.
class CheckRunner {
 public:
  CheckRunner(const std::string& modulePath, bool inProcess, int timeoutMs, int watchdogMs)
      : modulePath_(modulePath), inProcess_(inProcess && !needsWindowsBuild(modulePath)),
        throughWindowsBuild_(!inProcess_ && needsWindowsBuild(modulePath)) {
    perCheck_.totalMs = timeoutMs;
    perCheck_.stallMs = watchdogMs;
    perCheck_.stallInModuleOnly = true;
    perCheck_.purpose = "validate";
  }

  // The first thing validate does with a module: load it, describe it, make an instance,
  // describe its pins and open it. A module that fails here fails every check the same way, so
  // the rest is skipped.
  CheckOutcome probe() {
    try {
      if (inProcess_) readDeclaration(*loadModule(modulePath_), true);
      else if (throughWindowsBuild_) windowsServer().describeIsolated(true);
      // Under the checks' watchdog too: a module that hangs in open costs its seconds.
      else ModuleClient(modulePath_, perCheck_).describe(true);
      return CheckOutcome{true, ""};
    } catch (const CommandFailure& failure) {
      return CheckOutcome{false, failure.what()};
    }
  }

  // A check of the file alone runs here, but for a Windows module from the Linux build: the
  // Windows build looks its imports up in the system that would load it.
  CheckOutcome run(const ValidationCheck& check, uint32_t seed) {
    if (check.runOnFile != nullptr && !throughWindowsBuild_) return check.runOnFile(modulePath_);
    if (inProcess_) return runValidationCheck(check, *loadModule(modulePath_), seed);
    try {
      if (throughWindowsBuild_) return windowsServer().runIsolatedCheck(check.name, seed);
      return ModuleClient(modulePath_, perCheck_).runCheck(check.name, seed);
    } catch (const CommandFailure& failure) {
      return CheckOutcome{false, failure.what()};
    }
  }

 private:
  ModuleClient& windowsServer() {
    if (!windowsServer_) {
      ModuleClient::Limits limits;  // each check has its limits in the server it runs in
      limits.purpose = "validate";
      windowsServer_ = std::make_unique<ModuleClient>(modulePath_, limits);
      windowsServer_->isolateEachRequest(perCheck_);
    }
    return *windowsServer_;
  }

  std::string modulePath_;
  bool inProcess_;
  bool throughWindowsBuild_;
  ModuleClient::Limits perCheck_;
  std::unique_ptr<ModuleClient> windowsServer_;
};

uint32_t parseSeed(const std::string& text) {
  return static_cast<uint32_t>(parsePositiveInteger(text, "seed", 0x7FFFFFFF));
}

const ValidationCheck& findCheck(const std::string& name) {
  const ValidationCheck* check = findValidationCheck(name);
  if (check == nullptr) throw usageError("no check named '" + name + "' (see --list)");
  return *check;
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
  // A file that is no module image at all is bad input, named with what it is.
  requireModuleFile(modulePath);

  CheckRunner runner(modulePath, options.inProcess, timeoutMs, watchdogMs);
  printLine("validating '%s' (seed %u)", modulePath.c_str(), seed);
  size_t failed = 0;
  size_t warned = 0;
  std::vector<JunitCase> cases;
  std::string skipReason;  // set once the module has failed to load or to describe itself
  // Set once the module crashed or hung in processing: the later checks that process would end
  // the same way, each after its own wait, so they fail at once with that reason.
  std::string endedInProcessing;
  for (const ValidationCheck* check : chosen) {
    if (check->runOnFile == nullptr && skipReason.empty()) {
      const CheckOutcome loaded = runner.probe();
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
    const CheckOutcome outcome = failFast && check->runOnFile == nullptr
                                     ? CheckOutcome{false, "not run: " + endedInProcessing}
                                     : runner.run(*check, seed);
    if (outcome.endedInProcessing && endedInProcessing.empty()) {
      endedInProcessing = "in " + std::string(check->name) + ", " + outcome.detail + " (--keep-going runs it)";
    }
    if (!outcome.passed) ++failed;
    if (outcome.passed && outcome.warning) ++warned;
    printLine("%s  %-20s %s", !outcome.passed ? "FAIL" : outcome.warning ? "WARN" : "PASS", check->name, outcome.detail.c_str());
    cases.push_back({check->name, outcome.passed ? JunitCase::Result::kPassed : JunitCase::Result::kFailed,
                     outcome.passed ? "" : outcome.detail});
  }
  if (!options.junit.empty()) writeJunitReport(options.junit, "qvhost validate " + modulePath, cases);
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

}

}  // namespace qvhost
