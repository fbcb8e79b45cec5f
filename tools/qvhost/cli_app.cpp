#include "tools/qvhost/cli_app.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/internal_command.h"

namespace qvhost {

namespace {

// The generated help of a command starts with its usage line ("usage: qvhost render ...");
// its one-line description is in the command list of `qvhost --help`.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { label("Usage", "usage"); }
  std::string make_description(const CLI::App* app) const override {
    return app->get_parent() == nullptr ? CLI::Formatter::make_description(app) : "";
  }
};

}  // namespace

std::unique_ptr<CLI::App> makeCommandLine(int* status) {
  auto app = std::make_unique<CLI::App>(
      "qvhost: the project's own host. It loads a module through its two exports, as the host\n"
      "application does, and describes it, renders audio through it, plots it and validates it.",
      "qvhost");
  app->footer("A Windows module (Quorvantine.sem) on Linux runs in the Windows build of qvhost under "
              "wine.\nqvhost COMMAND --help describes each command.");
  app->set_version_flag("-V,--version", std::string("qvhost ") + QV_VERSION);
  // Set before the commands are added, because a CLI11 subcommand copies the formatter and the
  // parsing settings from its parent when it is created.
  app->formatter(std::make_shared<HelpFormatter>());
  // "/work/in.wav" is a path in both builds, never an option.
  app->allow_windows_style_options(false);
  app->require_subcommand(1);
  app->fallthrough(false);
  addInfoCommand(*app, status);
  addRenderCommand(*app, status);
  addCurveCommand(*app, status);
  addValidateCommand(*app, status);
  addCompareCommand(*app, status);
  addSignalCommand(*app, status);
  addInternalCommands(*app, status);
  return app;
}

namespace {

// "-b=64" as "-b 64": the form long options take, which users carry over to short ones. Only for
// an option of the command that takes a value; anything else is left for the parser to judge.
std::vector<std::string> splitShortOptionValues(const CLI::App& command, const std::vector<std::string>& args) {
  std::vector<std::string> split;
  bool positionalOnly = false;  // after "--"
  for (const std::string& arg : args) {
    positionalOnly = positionalOnly || arg == "--";
    const bool shortWithEquals = !positionalOnly && arg.size() >= 3 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=';
    const CLI::Option* option = shortWithEquals ? command.get_option_no_throw(arg.substr(0, 2)) : nullptr;
    if (option != nullptr && option->get_expected_min() > 0) {
      split.push_back(arg.substr(0, 2));
      split.push_back(arg.substr(3));
    } else {
      split.push_back(arg);
    }
  }
  return split;
}

int runParsed(const std::vector<std::string>& args) {
  int status = 0;
  std::unique_ptr<CLI::App> app = makeCommandLine(&status);
  const std::string command = !args.empty() && args[0].rfind("-", 0) != 0 ? args[0] : "";
  const CLI::App* chosen = nullptr;
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_name() == command) chosen = sub;
  }
  if (!command.empty() && chosen == nullptr) {
    std::fprintf(stderr, "qvhost: unknown command '%s' (qvhost --help lists them)\n", command.c_str());
    return 2;
  }
  if (chosen != nullptr && isInternalCommand(*chosen) && !startedByQvhost()) {
    std::fprintf(stderr,
                 "qvhost: '%s' is internal: qvhost runs it in a child process of its own, never from a "
                 "command line typed by a user (qvhost --help lists the commands)\n",
                 command.c_str());
    return 2;
  }
  passRunTokenToChildren();
  const std::string who = command.empty() ? "qvhost" : "qvhost " + command;
  const std::vector<std::string> split = chosen != nullptr ? splitShortOptionValues(*chosen, args) : args;
  std::vector<std::string> reversed(split.rbegin(), split.rend());  // CLI11 takes them last first
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* shown = command.empty() ? app.get() : app->get_subcommand(command);
    std::fputs(shown->help(command.empty() ? "" : "qvhost").c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("qvhost %s\n", QV_VERSION);
    return 0;
  } catch (const CLI::ParseError& failure) {
    std::fflush(stdout);
    if (args.empty()) {
      std::fputs(app->help().c_str(), stderr);
      return 2;
    }
    std::fprintf(stderr, "%s: %s (%s --help)\n", who.c_str(), failure.what(), who.c_str());
    return 2;
  } catch (const CommandFailure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), failure.what());
    return failure.status();
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), failure.what());
    return 1;
  }
  return status;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args) {
  int status = runParsed(args);
  // Output that did not reach its destination fails a command that has not failed already (and
  // said why), whatever the command was.
  try {
    // The help and version texts are printed without a look at the calls' results, so a full disk
    // shows up here.
    requireOutputWritten();
  } catch (const CommandFailure& failure) {
    if (status == 0) std::fprintf(stderr, "qvhost: %s\n", failure.what());
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace qvhost
