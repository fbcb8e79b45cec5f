// Which build of qvhost serves a module (module_server.h): this one for a module of its own kind,
// and on Linux the Windows build under wine for a Windows module.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

// Whether this build must hand the module to the Windows build: a PE module on Linux.
bool needsWindowsBuild(const std::string& modulePath);

// The Windows build of qvhost and how to start it: $QVHOST_WINDOWS_BUILD, else qvhost.exe next
// to this program; started through $QVHOST_WINE, else the wine-run.sh next to this program,
// else wine. Throws a CommandFailure when there is no Windows build.
std::vector<std::string> windowsBuildCommand();
// A path as the Windows build under wine reaches it (through wine's drive Z:).
std::string windowsPath(const std::string& path);

// The command line that starts the server for the module at `modulePath`, and the module's path
// as that server reaches it.
struct ServerLaunch {
  std::vector<std::string> command;
  std::string modulePath;
  bool windows = false;  // the Windows build under wine
};
ServerLaunch serverLaunchFor(const std::string& modulePath);

}  // namespace qvhost
