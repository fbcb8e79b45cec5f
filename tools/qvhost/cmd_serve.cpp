// The command no user types: `serve MODULE`, the module server (module_server.h), which runs
// only in a child that qvhost started (internal_command.h).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "tools/qvhost/commands.h"
#include "tools/qvhost/internal_command.h"
#include "tools/qvhost/module_server.h"

namespace qvhost {

void addInternalCommands(CLI::App& app, int* status) {
  auto module = std::make_shared<std::string>();
  CLI::App* serve = addInternalCommand(app, "serve");
  serve->add_option("MODULE", *module)->required();
  serve->callback([module, status] { *status = runModuleServer(*module); });
}

}  // namespace qvhost
