// qvhost's help, made from the command line's own definitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/cli_app.h"

#include <CLI/CLI.hpp>

namespace {

// The help of every command is made from its definitions: each of its options is in it, and
// each command is in the program's own help, but for the hidden ones.
TEST(CommandLine, HelpNamesEveryOption) {
  int status = 0;
  std::unique_ptr<CLI::App> app = qvhost::makeCommandLine(&status);
  const std::string top = app->help();
  std::vector<std::string> listed;
  for (const CLI::App* command : app->get_subcommands({})) {
    if (command->get_group().empty()) continue;
    listed.push_back(command->get_name());
    EXPECT_NE(top.find("  " + command->get_name() + " "), std::string::npos) << command->get_name();
    const std::string help = command->help("qvhost");
    EXPECT_EQ(help.rfind("usage: qvhost " + command->get_name(), 0), 0u) << help;
    for (const CLI::Option* option : command->get_options()) {
      for (const std::string& name : option->get_lnames()) {
        EXPECT_NE(help.find("--" + name), std::string::npos) << command->get_name() << " --" << name;
      }
      for (const std::string& name : option->get_snames()) {
        EXPECT_NE(help.find("-" + name + ","), std::string::npos) << command->get_name() << " -" << name;
      }
      if (option->get_lnames().empty() && option->get_snames().empty()) {
        EXPECT_NE(help.find(option->get_name()), std::string::npos) << command->get_name() << " " << option->get_name();
      }
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"info", "render", "curve", "validate", "compare", "signal"}));
}

}  // namespace
