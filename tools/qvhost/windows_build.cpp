#include "tools/qvhost/windows_build.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/private_temp_dir.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/module_file.h"

namespace qvhost {

bool needsWindowsBuild(const std::string& modulePath) {
#if defined(_WIN32)
  (void)modulePath;
  return false;
#else
  return isWindowsImage(modulePath);
#endif
}

std::vector<std::string> windowsBuildCommand() {
  const std::string here = executableDirectory();
  const char* chosen = std::getenv("QVHOST_WINDOWS_BUILD");
  const std::string program = chosen != nullptr && *chosen != '\0' ? chosen : here + "/qvhost.exe";
  if (!fileExists(program)) {
    throw CommandFailure("this module is a Windows library, and the Windows build of qvhost that "
                         "runs it is not at '" + program + "' (set QVHOST_WINDOWS_BUILD)");
  }
  const char* wine = std::getenv("QVHOST_WINE");
  std::string launcher = wine != nullptr && *wine != '\0' ? wine : here + "/wine-run.sh";
  if ((wine == nullptr || *wine == '\0') && !fileExists(launcher)) launcher = "wine";
  return {launcher, program};
}

std::string windowsPath(const std::string& path) { return wineDrivePath(absolutePath(path)); }

int runWindowsBuild(const std::vector<std::string>& args) {
  std::vector<std::string> command = windowsBuildCommand();
  command.insert(command.end(), args.begin(), args.end());
  // Wine gives the Windows build the prefix's own temporary folder: its scratch goes into a
  // directory of this run's instead, which goes with this run whatever ends the Windows build.
  std::unique_ptr<PrivateTempDir> scratch;
  try {
    scratch = std::make_unique<PrivateTempDir>("wine");
  } catch (const std::exception& failure) {
    throw CommandFailure(failure.what());
  }
  std::string error;
  const int status = runProgram(command, &error,
                                {std::string(kWindowsScratchVariable) + "=" + wineDrivePath(scratch->path())});
  if (status < 0) throw CommandFailure(error);
  return status;
}

}  // namespace qvhost
