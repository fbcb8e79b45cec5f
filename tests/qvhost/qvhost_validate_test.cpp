// qvhost validate: the module and a faultless fixture pass; each deliberate fault of the fixture
// fails the check that looks for it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

// denormal-cost is a timing: on a busy machine any module's subnormal blocks can, for a
// moment, measure over its bound, so whether a module passes it is a benchmark's question and
// both modules run every other check here. That the check catches a module slow on subnormals
// is shown below by a fixture whose subnormal path is a hundred times slower by construction.
TEST_F(QvhostCli, ValidatePassesTheModuleAndAFaultlessFixture) {
  const Outcome list = qvhost({"validate", "--list"});
  std::istringstream names(list.out);
  std::string name, untimed;
  size_t checks = 0;
  bool timed = false;
  while (std::getline(names, name)) {
    if (!name.empty() && name.back() == '\r') name.pop_back();  // the Windows build's line ends
    ++checks;
    if (name == "denormal-cost") {
      timed = true;
    } else {
      untimed += (untimed.empty() ? "" : ",") + name;
    }
  }
  ASSERT_GT(checks, 1u);
  ASSERT_TRUE(timed) << list.out;
  for (const std::string& module : {nativeModule(), fixtureModule()}) {
    const Outcome run = qvhost({"validate", module, "--timeout", kCheckHangGuard, "--check", untimed});
    const ShownOnFailure shown(run);
    EXPECT_EQ(run.status, 0) << module;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << module;
    EXPECT_NE(run.out.find("validate: all " + std::to_string(checks - 1) + " checks passed"), std::string::npos) << module;
    EXPECT_EQ(countOf(run.out, "\nPASS  "), checks - 1) << module;
  }
}

struct Fault {
  const char* fault;
  const char* failingCheck;
  const char* detail;
};

class QvhostValidateFault : public QvhostCli, public testing::WithParamInterface<Fault> {};

// Each deliberate fault fails the check that looks for it, the run reports failure and exits
// non-zero, and the report never claims that everything passed.
TEST_P(QvhostValidateFault, IsReportedAsAFailure) {
  const Fault& f = GetParam();
  setEnvironment("QV_FIXTURE_FAULT", f.fault);
  const Outcome run = qvhost({"validate", fixtureModule(), "--timeout", kCheckHangGuard});
  const ShownOnFailure shown(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("checks passed"), std::string::npos);
  EXPECT_NE(run.out.find("checks FAILED"), std::string::npos);
  const std::string line = std::string("FAIL  ") + f.failingCheck;
  const size_t at = run.out.find(line);
  ASSERT_NE(at, std::string::npos) << "no line '" << line << "'";
  const std::string reported = run.out.substr(at, run.out.find('\n', at) - at);
  // A detail may name alternatives, "a|b": a crash shows as a signal, or as the report of a
  // sanitizer that caught it in the child.
  bool found = false;
  std::stringstream alternatives(f.detail);
  for (std::string alternative; std::getline(alternatives, alternative, '|');) {
    found = found || reported.find(alternative) != std::string::npos;
  }
  EXPECT_TRUE(found) << reported;
}

const Fault kFaults[] = {
    {"overrun", "basic-processing", "a guard sample around the output was written"},
    {"unwritten", "basic-processing", "not written"},
    {"modify-input", "basic-processing", "input buffer 0 was changed"},
    {"nan", "basic-processing", "for finite inputs"},
    {"crash", "basic-processing", "crashed|DEADLYSIGNAL"},
    {"block-dependent", "block-sizes", "block size 1"},
    {"sleep-streaming", "sleep", "asked to sleep while an input streams|asked to sleep while every input streams"},
    {"steady-output", "status-events", "output reported steady, but it changes"},
    {"flush-to-zero", "fp-state", "the process entry returned with MXCSR"},
    {"x87-precision", "fp-state", "the process entry returned with x87 control word"},
    {"x87-stack-left", "fp-state", "the process entry returned with x87 stack top"},
    {"leak-pin", "memory", "make/open/process/close cycles"},
    {"print", "silence", "bytes to standard output: \"block of"},
    {"sleep-early", "sleep-timing", "before one block size"},
    {"sleep-before-output", "sleep-timing", "asked to sleep before writing its output"},
    {"every-event-is-status", "other-events", "an event of type 1 (value 0) called the host"},
    {"stale-buffer", "moved-buffers", "with moving buffers|no longer its own"},
    {"stale-current-value", "moved-buffers", "when the buffers moved before the status event"},
    {"current-value-at-start", "moved-buffers", "another element read for the pin's current value"},
    {"notice-before-switch", "process-changed", "during open came before processEntry held the new function"},
    {"slot-descriptor", "process-slot", "the descriptor's word 3 is 1001, not 1002"},
    {"crash-on-negative-status", "process-changed", "crashed|DEADLYSIGNAL"},
    {"shared-block-size", "instances-apart", "with a second instance beside it, the first made"},
    {"sleep-in-large-blocks", "block-sizes", "asked to sleep while every input streams"},
    {"callee-pops", "calling-convention", "the process entry returned with the stack pointer moved by 12 bytes"},
    {"negative-count", "empty-counts", "process(0, 0) while streaming wrote to the output buffer"},
    {"slow-denormals", "denormal-cost", "subnormal blocks cost"},
    {"one-change-sticks", "one-change", "the one change did not decay"},
    {"needless-process-changed", "process-changed", "but processEntry did not change"},
    {"clears-records", "records", "wrote the reserved word 7"},
};

INSTANTIATE_TEST_SUITE_P(Faults, QvhostValidateFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                           std::string name = param.param.fault;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

#if defined(_WIN32)
// A module built against the compiler's runtime DLLs loads on the developer's machine only: the
// file check names the DLL before anything is loaded, and the run fails.
TEST_F(QvhostCli, ValidateFailsAModuleThatImportsTheCompilersRuntime) {
  const Outcome run = qvhost({"validate", binary("fixture_runtime_import.dll"), "--check", "file,description", "--timeout", kCheckHangGuard});
  const ShownOnFailure shown(run);
  EXPECT_NE(run.status, 0);
  const size_t at = run.out.find("FAIL  file ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
  EXPECT_NE(line.find("which a stock Windows does not have"), std::string::npos) << line;
  EXPECT_TRUE(line.find("libstdc++") != std::string::npos || line.find("libgcc") != std::string::npos) << line;
}
#endif

// The fixture's process entry spins for ever, so basic-processing reaches any limit, and
// description (a child started and a module described, under wine on a loaded machine) must pass
// within the same limit; a limit that description ran out of is tried again longer.
TEST_F(QvhostCli, ValidateReportsAHangingCheckAndGoesOn) {
  setEnvironment("QV_FIXTURE_FAULT", "hang");
  const Outcome run = qvhostUntilHangReached(
      [&](const std::string& limit) {
        return std::vector<std::string>{"validate", fixtureModule(), "--check", "description,basic-processing",
                                        "--timeout", limit};
      },
      "FAIL  basic-processing     the module hung in block 0");
  const ShownOnFailure shown(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("PASS  description"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FAIL  basic-processing     the module hung in block 0 (stopped after "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("validate: 1 of 2 checks FAILED"), std::string::npos) << run.out;
}

// The JUnit report holds one case per check, with a failure where a check failed.
TEST_F(QvhostCli, ValidateWritesAJunitReport) {
  const Outcome list = qvhost({"validate", "--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  setEnvironment("QV_FIXTURE_FAULT", "nan");
  const Outcome run = qvhost({"validate", fixtureModule(), "--junit", path("report.xml"), "--timeout", kCheckHangGuard});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string report = readText(path("report.xml"));
  EXPECT_EQ(countOf(report, "<testcase "), countOf(list.out, "\n")) << report;
  EXPECT_EQ(countOf(report, "<failure "), countOf(run.out, "FAIL ")) << report << run.out;
  EXPECT_NE(report.find("name=\"basic-processing\">\n      <failure message=\""), std::string::npos) << report;
  EXPECT_NE(report.find("<testcase classname=\"qvhost validate"), std::string::npos) << report;
  std::remove(path("report.xml").c_str());
}

}  // namespace
}  // namespace qvcli
