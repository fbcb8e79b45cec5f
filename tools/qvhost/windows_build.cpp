#include "tools/qvhost/windows_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/private_temp_dir.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/file_paths.h"

namespace qvhost {

namespace {

#if !defined(_WIN32)
// Whether the file starts like a PE image: "MZ", and the "PE\0\0" signature where it points.
bool isWindowsImage(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char dos[64] = {};
  unsigned char signature[4] = {};
  bool pe = std::fread(dos, sizeof dos, 1, file) == 1 && dos[0] == 'M' && dos[1] == 'Z';
  if (pe) {
    const long offset = static_cast<long>(dos[60] | dos[61] << 8 | dos[62] << 16 |
                                          static_cast<unsigned long>(dos[63]) << 24);
    pe = std::fseek(file, offset, SEEK_SET) == 0 && std::fread(signature, 4, 1, file) == 1 &&
         std::memcmp(signature, "PE\0\0", 4) == 0;
  }
  std::fclose(file);
  return pe;
}
#endif

}  // namespace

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
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed).lexically_normal();
  std::string windows = "Z:" + (failed ? path : absolute.string());
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

ServerLaunch serverLaunchFor(const std::string& modulePath) {
  ServerLaunch launch;
  launch.modulePath = modulePath;
  launch.command = {executablePath()};
  if (needsWindowsBuild(modulePath)) {
    launch.command = windowsBuildCommand();
    launch.modulePath = windowsPath(modulePath);
    launch.windows = true;
  }
  launch.command.insert(launch.command.end(), {"serve", launch.modulePath});
  return launch;
}

}  // namespace qvhost
