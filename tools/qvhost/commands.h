// The subcommands of qvhost, each defined once on the command-line parser: its options, their
// help, and the code it runs. A command stores its exit status in `status`; a CommandFailure
// thrown from one becomes a one-line message and a non-zero status.
#pragma once

namespace CLI {
class App;
}

namespace qvhost {

void addInfoCommand(CLI::App& app, int* status);
void addRenderCommand(CLI::App& app, int* status);
void addCurveCommand(CLI::App& app, int* status);
void addValidateCommand(CLI::App& app, int* status);
void addCompareCommand(CLI::App& app, int* status);
void addSignalCommand(CLI::App& app, int* status);
// Hidden: the module server, the one child process in which qvhost runs a module.
void addInternalCommands(CLI::App& app, int* status);

}  // namespace qvhost
