// qvhost --help, the help of each command, --version, and an unknown command.
#include <gtest/gtest.h>

#include <string>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

TEST_F(QvhostCli, EverySubcommandHasHelp) {
  for (const char* command : {"info", "render", "curve", "validate", "compare", "signal"}) {
    const Outcome run = qvhost({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.out.rfind(std::string("usage: qvhost ") + command, 0), 0u) << run.out;
  }
  const Outcome top = qvhost({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"info", "render", "curve", "validate", "compare", "signal"}) {
    EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << top.out;
  }
  // The commands no user types are not listed.
  for (const char* hidden : {"bridge", "forwarded", "validate-check", "compare-trace"}) {
    EXPECT_EQ(top.out.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
  }
  expectOneLineFailure(qvhost({"frobnicate"}), "unknown command 'frobnicate'");
  const Outcome version = qvhost({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qvhost ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

}  // namespace
}  // namespace qvcli
