// qvhost validate: runs every check of validate_checks.cpp against a module and reports one
// line per check. Each check runs in a child process of its own, so that a module that crashes
// or hangs fails that check instead of ending the report.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/hostlib/child_process.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/forwarding.h"
#include "tools/qvhost/internal_command.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/module_image.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/private_temp_dir.h"
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

namespace {

constexpr char kChildMarker[] = "qvhost-check-result ";
// Every check takes well under a second on the module; the limit leaves room for slow machines,
// sanitizers and wine's start-up, while a module that hangs in every check still ends in minutes.
constexpr int kDefaultTimeoutSeconds = 30;

struct ValidateOptions {
  std::string module;
  std::string checks;
  bool list = false;
  bool inProcess = false;
  std::string seed = "1";
  std::string timeout = std::to_string(kDefaultTimeoutSeconds);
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

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

CheckOutcome runInChild(const ValidationCheck& check, const std::string& modulePath, uint32_t seed,
                        int timeoutSeconds, const PrivateTempDir& scratch) {
  const std::string outPath = scratch.file(std::string(check.name) + ".out");
  const std::string errPath = scratch.file(std::string(check.name) + ".err");
  ChildProcess::Options options;
  options.in = ChildProcess::Stream::kNull;
  options.out = ChildProcess::Stream::kFile;
  options.outPath = outPath;
  options.err = ChildProcess::Stream::kFile;
  options.errPath = errPath;
  std::string error;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(
      {executablePath(), "validate-check", modulePath, check.name, "--seed", std::to_string(seed)},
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
    for (const ValidationCheck& check : validationChecks()) std::printf("%s\n", check.name);
    return 0;
  }
  if (options.module.empty()) throw usageError("MODULE is required (or --list)");
  const std::string& modulePath = options.module;
  const uint32_t seed = parseSeed(options.seed);
  const int timeout = parsePositiveInteger(options.timeout, "timeout", 86400);

  std::vector<const ValidationCheck*> chosen;
  if (!options.checks.empty()) {
    std::stringstream names(options.checks);
    std::string name;
    while (std::getline(names, name, ',')) chosen.push_back(&findCheck(name));
  } else {
    for (const ValidationCheck& check : validationChecks()) chosen.push_back(&check);
  }

  if (needsWindowsBuild(modulePath)) return forwardToWindowsBuild(modulePath, "");

  // A file that is no module image at all is bad input. A module image is reported on even when
  // it does not load: why it does not is what the file check tells.
  std::unique_ptr<ModuleLibrary> library;
  std::string loadFailure;
  if (!readModuleImage(modulePath).problem.empty()) library = loadModule(modulePath);

  std::printf("validating '%s' (seed %u)\n", shownPath(modulePath).c_str(), seed);
  std::fflush(stdout);
  size_t failed = 0;
  std::unique_ptr<PrivateTempDir> scratch;
  if (!options.inProcess) scratch = std::make_unique<PrivateTempDir>("validate");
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
                                 : options.inProcess          ? runHere(*check, *library, seed)
                                                              : runInChild(*check, modulePath, seed, timeout, *scratch);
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

// One check in a child of validate: its result on standard output, behind a marker.
int runCheckChild(const std::string& modulePath, const std::string& name, const std::string& seed) {
  const ValidationCheck& check = findCheck(name);
  std::unique_ptr<ModuleLibrary> library = loadModule(modulePath);
  const CheckOutcome outcome = runHere(check, *library, parseSeed(seed));
  std::printf("%s%s %s\n", kChildMarker, outcome.passed ? "PASS" : "FAIL", outcome.detail.c_str());
  // Out before anything at exit can end the process without flushing (a leak checker does).
  std::fflush(stdout);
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
      "failure.\n\n" + checkList());
  command->add_option("MODULE", options->module, "the module file")->type_name("");
  command->add_option("-c,--check", options->checks, "run only these checks (comma-separated names)")->type_name("NAMES");
  command->add_flag("-l,--list", options->list, "list the checks and exit");
  command->add_flag("--in-process", options->inProcess, "run the checks in this process (faster; a crash ends the run)");
  command->add_option("-s,--seed", options->seed, "seed of the random stimuli")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds per check before it counts as hung")->type_name("S")
      ->capture_default_str();
  command->callback([options, status] { *status = runValidate(*options); });

  auto child = std::make_shared<std::vector<std::string>>(3);
  CLI::App* check = addInternalCommand(app, "validate-check");
  check->add_option("MODULE", (*child)[0])->required();
  check->add_option("CHECK", (*child)[1])->required();
  check->add_option("--seed", (*child)[2])->required();
  check->callback([child, status] { *status = runCheckChild((*child)[0], (*child)[1], (*child)[2]); });
}

}  // namespace qvhost
