// qvhost --help, the help of each command, --version, an unknown command, the internal commands
// refused to a user, and the manual that shows the help.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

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
  for (const char* hidden : {"serve"}) {
    EXPECT_EQ(top.out.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
  }
  expectOneLineFailure(qvhost({"frobnicate"}), "unknown command 'frobnicate'");
  const Outcome version = qvhost({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qvhost ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

#if !defined(_WIN32)
// The manual, docs/qvhost.md, shows each command's help as the Linux build prints it, in an
// indented block under the command's heading ("qvhost" for the program's own), and names no
// option that none of them has.
TEST_F(QvhostCli, ManualShowsTheHelpAndNoOtherOption) {
  const std::string manual = readText(QV_SOURCE_DIR "/docs/qvhost.md");
  ASSERT_FALSE(manual.empty());
  std::string allHelp;
  for (const char* command : {"info", "render", "curve", "validate", "compare", "signal", "qvhost"}) {
    const bool program = std::string(command) == "qvhost";
    const Outcome help = program ? qvhost({"--help"}) : qvhost({command, "--help"});
    ASSERT_EQ(help.status, 0) << command;
    allHelp += help.out;
    const std::string heading = std::string("\n### ") + command + "\n\n";
    const size_t at = manual.find(heading);
    ASSERT_NE(at, std::string::npos) << "no section for " << command;
    // The block: its lines without their four spaces of indentation, up to the next heading.
    std::string shown;
    std::stringstream lines(manual.substr(at + heading.size()));
    for (std::string line; std::getline(lines, line) && line.rfind("#", 0) != 0;) {
      shown += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
    }
    // Blank lines at the end are the page's, not the help's.
    auto trimmed = [](std::string text) {
      while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
      return text;
    };
    EXPECT_EQ(trimmed(shown), trimmed(help.out)) << "docs/qvhost.md, section " << command;
  }
  for (size_t at = manual.find("--"); at != std::string::npos; at = manual.find("--", at + 2)) {
    // An option is "--" after a space or a quote, then a lower-case word ("---" rules tables).
    const bool startsWord = at == 0 || std::string(" `(\"'").find(manual[at - 1]) != std::string::npos;
    if (!startsWord || at + 2 >= manual.size() || manual[at + 2] < 'a' || manual[at + 2] > 'z') continue;
    const size_t end = manual.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
    const std::string option = manual.substr(at, end - at);
    EXPECT_NE(allHelp.find(option), std::string::npos) << "docs/qvhost.md names " << option << ", which no help lists";
  }
}
#endif

// The command qvhost runs in children of its own, the module server, is refused when a user
// types it, however complete the command line: one line naming the command, status 2, nothing
// written. Every command that reaches a module shows that it runs where qvhost starts it.
TEST_F(QvhostCli, InternalCommandsRunOnlyWhenQvhostStartsThem) {
  const std::vector<std::string> typed = {"serve", nativeModule()};
  setEnvironment("QVHOST_RUN_TOKEN", nullptr);
  const Outcome outcome = qvhost(typed);
  EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "");
  expectOneLineFailure(outcome, "qvhost: 'serve' is internal: qvhost runs it in a child process of its own, "
                                "never from a command line typed by a user (qvhost --help lists the commands)");
  EXPECT_TRUE(listDir().empty()) << "serve wrote a file";
}

}  // namespace
}  // namespace qvcli
