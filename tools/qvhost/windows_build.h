// Handing a Windows module to the Windows build of qvhost, which runs it under wine when this is
// the Linux build.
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
// Runs the Windows build with `args`, streams inherited; answers its exit status.
int runWindowsBuild(const std::vector<std::string>& args);

}  // namespace qvhost
