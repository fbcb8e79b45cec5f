// The commands no user types: `bridge`, the child's side of the processing bridge (bridge.h),
// and `forwarded`, the Windows build's entry for a command line handed over by the Linux build
// (forwarding.h). Both run only in a child that qvhost started (internal_command.h).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tools/qvhost/bridge.h"
#include "tools/qvhost/cli_app.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/forwarding.h"
#include "tools/qvhost/internal_command.h"

namespace qvhost {

namespace {

struct ForwardedPaths {
  std::string module, moduleAs, out, outAs;
};

}  // namespace

void addInternalCommands(CLI::App& app, int* status) {
  auto module = std::make_shared<std::string>();
  CLI::App* bridge = addInternalCommand(app, "bridge");
  bridge->add_option("MODULE", *module)->required();
  bridge->callback([module, status] { *status = runBridgeChild(*module); });

  auto described = std::make_shared<std::string>();
  auto open = std::make_shared<bool>(false);
  CLI::App* describe = addInternalCommand(app, "describe");
  describe->add_option("MODULE", *described)->required();
  describe->add_flag("--open", *open);
  describe->callback([described, open, status] { *status = runDescribeChild(*described, *open); });

  auto paths = std::make_shared<ForwardedPaths>();
  CLI::App* forwarded = addInternalCommand(app, "forwarded");
  forwarded->add_option("--module", paths->module)->required();
  forwarded->add_option("--module-as", paths->moduleAs)->required();
  forwarded->add_option("--out", paths->out);
  forwarded->add_option("--out-as", paths->outAs);
  forwarded->prefix_command();  // the first positional and all after it are the command line
  forwarded->callback([forwarded, paths, status] {
    showPathAs(paths->module, paths->moduleAs);
    if (!paths->out.empty()) showPathAs(paths->out, paths->outAs);
    *status = runCommandLine(forwarded->remaining());
  });
}

}  // namespace qvhost
