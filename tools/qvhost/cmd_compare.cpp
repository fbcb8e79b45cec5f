// qvhost compare REFERENCE CANDIDATE: runs both modules through the same deterministic
// scenarios (compare_scenarios.h) and fails at the first difference in their output or in the
// host calls they make. Each module is traced in a child process of its own (a Windows module
// through the Windows build under wine), so that a crash fails the comparison instead of ending
// it, and modules of both kinds can be compared with each other.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/hostlib/processes/private_temp_dir.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/compare_scenarios.h"
#include "tools/qvhost/compare_trace.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/internal_command.h"
#include "tools/qvhost/junit_report.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/module_image.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

namespace {

struct CompareOptions {
  std::string reference;
  std::string candidate;
  std::string traceModule;  // compare-trace MODULE FILE: the child's part, one module into a file
  std::string traceFile;
  std::string seed = "1";
  std::string timeout = "600";
  std::string junit;
};

// One case per scenario of the reference, each compared with the candidate's of that name.
std::vector<JunitCase> scenarioCases(const Trace& reference, const Trace& candidate) {
  std::vector<std::pair<std::string, Trace>> theirs = candidate.scenarios();
  std::vector<JunitCase> cases;
  for (const auto& ours : reference.scenarios()) {
    JunitCase c{ours.first, JunitCase::Result::kPassed, ""};
    const auto match = std::find_if(theirs.begin(), theirs.end(), [&](const auto& t) { return t.first == ours.first; });
    if (match == theirs.end()) {
      c = {ours.first, JunitCase::Result::kFailed, "the candidate does not run this scenario"};
    } else {
      const std::string difference = firstTraceDifference(ours.second, match->second);
      if (!difference.empty()) c = {ours.first, JunitCase::Result::kFailed, difference};
    }
    cases.push_back(c);
  }
  return cases;
}

uint32_t seedOf(const CompareOptions& options) {
  return static_cast<uint32_t>(parsePositiveInteger(options.seed, "seed", 0x7FFFFFFF));
}

std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(null)"; }

// Everything the host reads of the module's declaration, one entry each, before the scenarios.
void recordDeclaration(const Declaration& declaration, Trace* trace) {
  trace->scenario("declaration");
  trace->declared("name " + shown(declaration.name));
  trace->declared("identifier " + shown(declaration.id));
  trace->declared("credit " + shown(declaration.about));
  trace->declared("layer version " + std::to_string(declaration.layerVersion));
  trace->declared("pins " + std::to_string(declaration.pins.size()));
  for (const DeclaredPin& pin : declaration.pins) {
    const std::string at = "pin " + std::to_string(pin.index) + " ";
    trace->declared(at + "name " + shown(pin.name));
    trace->declared(at + "direction " + std::to_string(pin.direction));
    trace->declared(at + "type " + std::to_string(pin.datatype));
    trace->declared(at + "default " + shown(pin.defaultText));
    trace->declared(at + "extra " + shown(pin.extraText));
    trace->declared(at + "flags " + std::to_string(pin.flags));
  }
}

// Which words of the host's pin record each declaration writes: the host's own values stay in
// the others, so a declaration that clears a word it does not set (an extra text of null over
// the host's) changes what the host holds. Seen over a record filled with a sentinel.
void recordWrittenWords(const ModuleLibrary& library, Trace* trace) {
  constexpr unsigned char kHostByte = 0xA5;
  constexpr uint32_t kHostWord = 0xA5A5A5A5u;
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return;
  for (int32_t d = 0; d < kMostDeclarations; ++d) {
    PinDescription record;
    std::memset(&record, kHostByte, sizeof record);
    if (!instance->describePin(d, &record)) break;
    uint32_t words[sizeof(PinDescription) / sizeof(uint32_t)];
    std::memcpy(words, &record, sizeof words);
    std::string written;
    for (size_t w = 0; w < std::size(words); ++w) {
      if (words[w] != kHostWord) written += (written.empty() ? "" : ",") + std::to_string(w);
    }
    trace->declared("pin " + std::to_string(d) + " writes words " + (written.empty() ? "(none)" : written));
  }
  instance->close();
}

// The names a module exports, read from its file: a host finds its entries by them.
std::string exportedNames(const std::string& path) {
  std::vector<std::string> names = readModuleImage(path).exports;
  std::sort(names.begin(), names.end());
  constexpr size_t kShown = 8;
  std::string text;
  for (size_t n = 0; n < names.size() && n < kShown; ++n) text += (text.empty() ? "" : ", ") + names[n];
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text.empty() ? "nothing" : text;
}

// The child's part: one module through the scenarios, its trace into a file.
int traceOne(const CompareOptions& options) {
  if (!ChildChannel::open()) throw CommandFailure("no channel to the comparing process");
  std::unique_ptr<ModuleLibrary> library = loadModule(options.traceModule);
  Trace trace;
  recordDeclaration(readDeclaration(*library), &trace);
  recordWrittenWords(*library, &trace);
  std::string problem;
  if (!recordScenarios(*library, seedOf(options), &trace, &problem)) throw CommandFailure(options.traceModule + ": " + problem);
  if (!trace.write(options.traceFile)) throw CommandFailure("cannot write the trace '" + options.traceFile + "'");
  return 0;
}

// Traces one module in a child (the Windows build under wine for a Windows module on Linux);
// the trace, or a CommandFailure saying why there is none.
Trace traceInChild(const std::string& module, const char* which, const CompareOptions& options,
                   const PrivateTempDir& scratch) {
  const std::string path = scratch.file(std::string(which) + ".trace");
  const std::string seed = std::to_string(seedOf(options));
  std::vector<std::string> command = {executablePath(), "compare-trace", module, path, "--seed", seed};
  if (needsWindowsBuild(module)) {
    command = windowsBuildCommand();
    command.insert(command.end(), {"compare-trace", windowsPath(module), windowsPath(path), "--seed", seed});
  }
  ModuleChild::Settings settings;
  settings.totalMs = parseSecondsAsMs(options.timeout, "timeout", 86400);
  settings.purpose = "compare";
  std::string error;
  std::unique_ptr<ModuleChild> child = ModuleChild::start(command, settings, &error);
  if (!child) throw CommandFailure(error);
  const std::string failure = child->finish();
  Trace trace;
  std::string problem;
  const bool read = failure.empty() && Trace::read(path, &trace, &problem);
  std::remove(path.c_str());
  if (!failure.empty()) throw CommandFailure(std::string("tracing the ") + which + " '" + module + "': " + failure);
  if (!read) throw CommandFailure(std::string("tracing the ") + which + " '" + module + "': " + problem);
  return trace;
}

int runCompare(const CompareOptions& options) {
  if (!options.traceModule.empty()) return traceOne(options);
  requireModuleFile(options.reference);
  requireModuleFile(options.candidate);
  // A file that is no module (an audio file given by mistake) is named, not compared.
  for (const std::string& path : {options.reference, options.candidate}) {
    const std::string notModule = notAModule(path);
    if (!notModule.empty()) throw CommandFailure(notModule);
  }
  if (!options.junit.empty()) requireReportWritable(options.junit);
  seedOf(options);
  const PrivateTempDir scratch("compare");
  std::vector<JunitCase> cases;
  // The report is written on every way out: a failure to trace is a failed case too.
  auto finish = [&](int status) {
    if (!options.junit.empty()) writeJunitReport(options.junit, "qvhost compare", cases);
    return status;
  };
  const std::string referenceExports = exportedNames(options.reference);
  const std::string candidateExports = exportedNames(options.candidate);
  if (referenceExports != candidateExports) {
    const std::string difference = "the reference exports " + referenceExports + ", the candidate " + candidateExports;
    cases.push_back({"exported-names", JunitCase::Result::kFailed, difference});
    printLine("compare: '%s' and '%s' differ\n  %s", options.reference.c_str(), options.candidate.c_str(),
              difference.c_str());
    return finish(1);
  }
  cases.push_back({"exported-names", JunitCase::Result::kPassed, ""});
  Trace reference, candidate;
  try {
    reference = traceInChild(options.reference, "reference", options, scratch);
    candidate = traceInChild(options.candidate, "candidate", options, scratch);
  } catch (const CommandFailure& failure) {
    cases.push_back({"trace", JunitCase::Result::kFailed, failure.what()});
    finish(1);
    throw;
  }
  const std::vector<JunitCase> scenarios = scenarioCases(reference, candidate);
  cases.insert(cases.end(), scenarios.begin(), scenarios.end());
  const std::string difference = firstTraceDifference(reference, candidate);
  if (!difference.empty()) {
    printLine("compare: '%s' and '%s' differ\n  %s", options.reference.c_str(), options.candidate.c_str(),
              difference.c_str());
    return finish(1);
  }
  printLine("compare: '%s' and '%s' agree in %u trace entries (declarations, exported names, output samples and "
            "host calls)", options.reference.c_str(), options.candidate.c_str(),
            static_cast<unsigned>(reference.entries().size()));
  return finish(0);
}

}  // namespace

void addCompareCommand(CLI::App& app, int* status) {
  auto options = std::make_shared<CompareOptions>();
  CLI::App* command = app.add_subcommand("compare", "two modules through the same scenarios, first difference");
  command->footer(
      "Runs REFERENCE and CANDIDATE, each a Windows or a Linux module, through the same\n"
      "deterministic scenarios and exits with status 1 at the first difference in their output\n"
      "samples or in the host calls they make, naming the scenario, the block and sample or the\n"
      "call, and both values. Any NaN matches any NaN.");
  command->add_option("REFERENCE", options->reference, "the module to compare against")->type_name("")->required();
  command->add_option("CANDIDATE", options->candidate, "the module compared")->type_name("")->required();
  command->add_option("-s,--seed", options->seed, "seed of the random material")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds each module may take")->type_name("S")->capture_default_str();
  command->add_option("--junit", options->junit, "also write a JUnit XML report, one test case per scenario")
      ->type_name("FILE");
  command->callback([options, status] { *status = runCompare(*options); });

  auto trace = std::make_shared<CompareOptions>();
  CLI::App* child = addInternalCommand(app, "compare-trace");  // compare's child
  child->add_option("MODULE", trace->traceModule)->required();
  child->add_option("FILE", trace->traceFile)->required();
  child->add_option("--seed", trace->seed)->required();
  child->callback([trace, status] { *status = traceOne(*trace); });
}

}  // namespace qvhost
