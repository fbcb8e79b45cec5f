// qvhost compare REFERENCE CANDIDATE: runs both modules through the same deterministic
// scenarios (compare_scenarios.h) and fails at the first difference in their output or in the
// host calls they make. Each module is traced in a child process of its own (a Windows module
// through the Windows build under wine), so that a crash fails the comparison instead of ending
// it, and modules of both kinds can be compared with each other.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/compare_trace.h"
#include "tools/qvhost/junit_report.h"
#include "tools/qvhost/module_client.h"
#include "tools/qvhost/module_image.h"

namespace qvhost {

namespace {

struct CompareOptions {
  std::string reference;
  std::string candidate;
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

// Traces one module in its server; the trace, or a CommandFailure saying why there is none.
Trace traceModule(const std::string& module, const char* which, const CompareOptions& options) {
  ModuleClient::Limits limits;
  limits.totalMs = parseSecondsAsMs(options.timeout, "timeout", 86400);
  limits.purpose = "compare";
  return ModuleClient(module, limits).recordTrace(seedOf(options), which);
}

int runCompare(const CompareOptions& options) {
  requireModuleFile(options.reference);
  requireModuleFile(options.candidate);
  // A file that is no module (an audio file given by mistake) is named, not compared.
  for (const std::string& path : {options.reference, options.candidate}) {
    const std::string notModule = notAModule(path);
    if (!notModule.empty()) throw CommandFailure(notModule);
  }
  if (!options.junit.empty()) requireReportWritable(options.junit);
  seedOf(options);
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
    reference = traceModule(options.reference, "reference", options);
    candidate = traceModule(options.candidate, "candidate", options);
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

}

}  // namespace qvhost
