// qvhost against modules that crash or hang in each phase of their life: every command that
// reaches the phase fails with status 1 and names the phase, leaves no process running and
// nothing in its temporary directory. The hangs are endless loops, so only the limit ends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"


namespace qvcli {
namespace {

struct PhaseFault {
  const char* fault;    // QV_FIXTURE_FAULT
  const char* command;  // validate, info, compare, curve or render
  const char* reason;   // what the report must say
  bool hangs;
};

// GoogleTest would otherwise print the row as its raw bytes, padding included.
void PrintTo(const PhaseFault& row, std::ostream* out) { *out << row.fault << " in " << row.command; }

class QvhostIsolation : public QvhostCliWithTemp, public testing::WithParamInterface<PhaseFault> {
 protected:
  std::vector<std::string> commandLine(const PhaseFault& c, const std::string& limit) {
    const std::string module = fixtureModule();
    const std::string command = c.command;
    if (command == "validate") {
      std::vector<std::string> args = {"validate", module, "--timeout", limit, "--watchdog", limit};
      // A module that fails in a block fails nearly every check; one shows it.
      if (std::string(c.reason).find("block") != std::string::npos) args.insert(args.end(), {"--check", "basic-processing"});
      return args;
    }
    if (command == "info") return {"info", module, "--timeout", limit};
    if (command == "compare") return {"compare", module, module, "--timeout", limit};
    if (command == "curve") return {"curve", module, path("out.svg"), "--points", "8192", "--timeout", limit};
    const std::string in = writeAudio("in.wav", 1, 8192, 48000, "float", [](int32_t f, int32_t) {
      return static_cast<float>(f % 100) / 100.0f;
    });
    return {"render", module, in, path("out.wav"), "--quiet", "--timeout", limit};
  }

  // Every run, the ones ended too soon included, leaves no output, process or temporary file.
  void expectNothingLeft(const PhaseFault& c) {
    EXPECT_FALSE(exists(path("out.wav")) || exists(path("out.svg"))) << c.command << " left its output behind";
    EXPECT_TRUE(processesLeft().empty()) << "a process of the run is still running";
    std::error_code failed;
    EXPECT_TRUE(std::filesystem::is_empty(temp_, failed)) << "something was left in TMPDIR " << failed.message();
  }
};

TEST_P(QvhostIsolation, FailsNamingThePhaseAndLeavesNothing) {
  const PhaseFault& c = GetParam();
  setEnvironment("QV_FIXTURE_FAULT", c.fault);
  const auto commandFor = [&](const std::string& limit) { return commandLine(c, limit); };
  const Outcome run = c.hangs ? qvhostUntilHangReached(commandFor, c.reason, [&] { expectNothingLeft(c); })
                              : qvhost(commandFor(kCheckHangGuard));
  if (!c.hangs) expectNothingLeft(c);
  setEnvironment("QV_FIXTURE_FAULT", nullptr);

  const std::string report = run.out + run.err;
  EXPECT_EQ(run.status, 1) << report;
  EXPECT_NE(report.find(c.reason), std::string::npos) << report;
  if (std::string(c.command) == "validate") {
    EXPECT_EQ(countOf(run.out, "FAIL "), 1u) << run.out;
    EXPECT_NE(run.out.find("validate does not check the output's values"), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  }
}

std::vector<PhaseFault> phaseFaults() {
  struct Fault {
    const char* fault;
    const char* reason;
    bool hangs;
    bool reachedByInfo;  // the phase comes before any block: info, which opens an instance, reaches it
  };
  const Fault faults[] = {
      {"crash-at-load", "the module crashed in loading", false, true},
      {"crash-in-description", "the module crashed in the description", false, true},
      {"hang-in-description", "the module hung in the description", true, true},
      {"hang-at-open", "the module hung in open", true, true},
      {"crash-at-open", "the module crashed in open", false, true},
      {"hang-in-block-3", "the module hung in block 3", true, false},
      {"crash-in-block-2", "the module crashed in block 2", false, false},
  };
  std::vector<PhaseFault> cases;
  for (const Fault& f : faults) {
    for (const char* command : {"validate", "info", "compare", "curve", "render"}) {
      if (std::string(command) == "info" && !f.reachedByInfo) continue;  // info processes no block
      cases.push_back({f.fault, command, f.reason, f.hangs});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, QvhostIsolation, testing::ValuesIn(phaseFaults()),
                         [](const testing::TestParamInfo<PhaseFault>& row) {
                           std::string name = std::string(row.param.fault) + "_" + row.param.command;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qvcli
