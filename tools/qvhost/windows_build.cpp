#include "tools/qvhost/windows_build.h"

#include <cstdlib>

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

namespace {

// The Windows build's scratch goes into a directory of this process's, named to it through the
// environment that it inherits: wine's own temporary folder lies in its prefix, where nothing of
// this process could remove it if the Windows build is ended before it removes its own.
void giveTheWindowsBuildItsScratch() {
#if !defined(_WIN32)
  static const PrivateTempDir* const scratch = [] {
    static const PrivateTempDir directory("windows");
    setenv(kScratchVariable, windowsPath(directory.path()).c_str(), 1);
    return &directory;
  }();
  (void)scratch;
#endif
}

}  // namespace

std::vector<std::string> windowsBuildCommand() {
  const std::string here = executableDirectory();
  const char* chosen = std::getenv("QVHOST_WINDOWS_BUILD");
  const std::string program = chosen != nullptr && *chosen != '\0' ? chosen : here + "/qvhost.exe";
  if (!fileExists(program)) {
    throw CommandFailure("this module is a Windows library, and the Windows build of qvhost that "
                         "runs it is not at '" + program + "' (set QVHOST_WINDOWS_BUILD)");
  }
  giveTheWindowsBuildItsScratch();
  const char* wine = std::getenv("QVHOST_WINE");
  std::string launcher = wine != nullptr && *wine != '\0' ? wine : here + "/wine-run.sh";
  if ((wine == nullptr || *wine == '\0') && !fileExists(launcher)) launcher = "wine";
  return {launcher, program};
}

std::string windowsPath(const std::string& path) {
  std::string windows = "Z:" + absolutePath(path);
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

int runWindowsBuild(const std::vector<std::string>& args) {
  std::vector<std::string> command = windowsBuildCommand();
  command.insert(command.end(), args.begin(), args.end());
  std::string error;
  const int status = runProgram(command, &error);
  if (status < 0) throw CommandFailure(error);
  return status;
}

}  // namespace qvhost
