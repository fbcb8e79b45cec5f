// qvhost's command line, on CLI11: every command and option defined once, the help made from
// the definitions, --version, --opt=value and short options.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qvhost {

// The whole command line; a command's exit status lands in `status` when it runs.
std::unique_ptr<CLI::App> makeCommandLine(int* status);
// Parses and runs the arguments after the program's name; answers the exit status. Every
// failure is one line on standard error: 2 for a misuse of the command line.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace qvhost
