/*
 * Replays the current command line in the Windows build and keeps the table of paths to show in
 * messages. setCurrentArguments has to run before forwardToWindowsBuild, which rebuilds the line
 * from those stored arguments. On the receiving side showPathAs fills the table that shownPath
 * consults. Both are plain globals of the process, without locking.
 */
#include "tools/qvhost/forwarding.h"

#include <map>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

namespace {

std::vector<std::string> currentArguments;
std::map<std::string, std::string> shownPaths;

}  // namespace

void setCurrentArguments(const std::vector<std::string>& args) { currentArguments = args; }

int forwardToWindowsBuild(const std::string& modulePath, const std::string& outPath) {
  std::vector<std::string> forwarded = {"forwarded", "--module", windowsPath(modulePath),
                                        "--module-as", modulePath};
  // "-" is no file path, so it gets no translation and no --out pair.
  if (!outPath.empty() && outPath != "-") {
    forwarded.insert(forwarded.end(), {"--out", windowsPath(outPath), "--out-as", outPath});
  }
  // An argument is translated only when it equals a path as a whole; options and other values go
  // over unchanged, in their order.
  for (const std::string& arg : currentArguments) {
    if (arg == modulePath) forwarded.push_back(windowsPath(modulePath));
    else if (!outPath.empty() && outPath != "-" && arg == outPath) forwarded.push_back(windowsPath(outPath));
    else forwarded.push_back(arg);
  }
  const int status = runWindowsBuild(forwarded);
  // qvhost answers 0, 1 or 2; anything else is the Windows build itself ending badly, which is a
  // failure of the command, never a status of its own.
  if (status < 0 || status > 2) {
    throw CommandFailure("the Windows build of qvhost ended with status " + std::to_string(status));
  }
  return status;
}

void showPathAs(const std::string& actual, const std::string& shown) { shownPaths[actual] = shown; }

std::string shownPath(const std::string& path) {
  const auto found = shownPaths.find(path);
  return found == shownPaths.end() ? path : found->second;
}

}  // namespace qvhost
