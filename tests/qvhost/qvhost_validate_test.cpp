// qvhost validate: the module and a faultless fixture pass; each deliberate fault of the fixture
// fails the check that looks for it.
#include <gtest/gtest.h>

#include <fstream>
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
    {"clears-extra-text", "records", "OP_DESCRIBE_PIN 0 wrote 0 over the host's extra text (word 5)"},
    // A Windows module's exception cannot reach the host's handlers: it ends the process.
    {"throws-on-pin-count", "pin-counts", "OP_OPEN threw an exception out of the module|the module crashed in"},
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

// A copy of the faultless fixture with `from` replaced by `to` (the same length) at its first
// place, as a damaged or hand-edited file has it; "" when `from` is not in the file.
std::string editedFixture(const std::string& dir, const std::string& from, const std::string& to) {
  std::string bytes = readText(fixtureModule());
  const size_t at = bytes.find(from);
  if (at == std::string::npos || from.size() != to.size()) return "";
  bytes.replace(at, from.size(), to);
  const std::string copy = dir + "/edited" + kLibrarySuffix;
  std::ofstream(copy, std::ios::binary) << bytes;
  return copy;
}

// An imported name that the library it names does not have: a loader that binds it to a stub
// loads the module (wine does), the host's system does not. The file check looks each name up.
TEST_F(QvhostCli, ValidateFailsAnImportThatTheSystemCannotResolve) {
#if defined(_WIN32)
  const std::string edited = editedFixture(dir_, std::string("GetProcAddress\0", 15), std::string("GetProcAddresZ\0", 15));
  const char* named = "GetProcAddresZ from KERNEL32.dll";
#else
  const std::string edited = editedFixture(dir_, std::string("\0getenv\0", 8), std::string("\0getenz\0", 8));
  const char* named = "getenz@GLIBC_2.0 from libc.so.6";
#endif
  ASSERT_FALSE(edited.empty()) << "the fixture no longer imports the name that this test renames";
  const Outcome run = qvhost({"validate", edited, "--check", "file", "--timeout", kCheckHangGuard});
  const ShownOnFailure shown(run);
  EXPECT_EQ(run.status, 1);
  const size_t at = run.out.find("FAIL  file ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
  EXPECT_NE(line.find(std::string("imports ") + named), std::string::npos) << line;
  EXPECT_NE(line.find("which this system cannot resolve"), std::string::npos) << line;
}

// Exports beyond the two entry points are no failure, but a warning: nothing of a host calls them.
TEST_F(QvhostCli, ValidateWarnsOfExportsBeyondTheTwo) {
  const Outcome run = qvhost({"validate", binary(std::string("fixture_extra_export") + kLibrarySuffix), "--check", "file,description",
                              "--timeout", kCheckHangGuard});
  const ShownOnFailure shown(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("WARN  file "), std::string::npos);
  EXPECT_NE(run.out.find("it also exports fixtureBuildNumber, which no host calls"), std::string::npos);
  EXPECT_NE(run.out.find("validate: all 2 checks passed, 1 with a warning (WARN)"), std::string::npos);
}

#if !defined(_WIN32)
// The dynamic loader reads a library through its program headers and dynamic section; its section
// headers may be stripped or damaged and it still loads. So does validate read it.
TEST_F(QvhostCli, ValidateReadsALibraryWithDamagedSectionHeadersAsTheLoaderDoes) {
  std::string bytes = readText(fixtureModule());
  ASSERT_GT(bytes.size(), 0x34u);
  bytes.replace(0x20, 4, le(bytes.size() + 4096, 4));  // e_shoff: past the end of the file
  const std::string copy = path("no-sections.so");
  std::ofstream(copy, std::ios::binary) << bytes;
  const Outcome run = qvhost({"validate", copy, "--check", "file,description", "--timeout", kCheckHangGuard});
  const ShownOnFailure shown(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("PASS  file "), std::string::npos);
  EXPECT_NE(run.out.find("PASS  description "), std::string::npos);
}
#endif

// The fixture's process entry spins for ever, so basic-processing reaches the watchdog, which
// counts only inside a call into the module (a block of 1024 samples takes microseconds). Once
// the module hung in processing, a later check that processes fails at once with that reason,
// and one that does not still runs; --keep-going runs the later ones all the same.
TEST_F(QvhostCli, ValidateReportsAHangInProcessingOnceAndFailsTheLaterProcessingChecksAtOnce) {
  setEnvironment("QV_FIXTURE_FAULT", "hang");
  const auto validate = [&](bool keepGoing) {
    return qvhostUntilHangReached(
        [&](const std::string& watchdog) {
          std::vector<std::string> args = {"validate", fixtureModule(), "--check", "description,basic-processing,records,block-sizes",
                                           "--watchdog", watchdog, "--timeout", kCheckHangGuard};
          if (keepGoing) args.push_back("--keep-going");
          return args;
        },
        "the module hung in block 0");
  };
  const char* hung = "the module hung in block 0 (no progress for ";
  const Outcome run = validate(false);
  {
    const ShownOnFailure shown(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("PASS  description"), std::string::npos);
    EXPECT_NE(run.out.find(std::string("FAIL  basic-processing     ") + hung), std::string::npos);
    EXPECT_NE(run.out.find("PASS  records"), std::string::npos);
    EXPECT_NE(run.out.find(std::string("FAIL  block-sizes          not run: in basic-processing, ") + hung), std::string::npos);
    EXPECT_NE(run.out.find("validate: 2 of 4 checks FAILED"), std::string::npos);
  }
  const Outcome all = validate(true);
  const ShownOnFailure shown(all);
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.out.find(std::string("FAIL  block-sizes          ") + hung), std::string::npos);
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

// A report that cannot be written is said, with the system's reason, before any check runs; for
// compare as for validate.
TEST_F(QvhostCli, UnwritableJunitReportFailsBeforeAnyCheck) {
  const std::string report = path("missing/report.xml");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"validate", nativeModule(), "--junit", report},
                                               std::vector<std::string>{"compare", nativeModule(), nativeModule(), "--junit", report}}) {
    const Outcome run = qvhost(args);
    expectOneLineFailure(run, report + "': No such file or directory");
    EXPECT_EQ(run.out, "") << args[0] << " ran before it failed";
  }
}

}  // namespace
}  // namespace qvcli
