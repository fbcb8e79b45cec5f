// A Windows module named on the Linux build's command line is described, plotted and validated
// by the Windows build under wine. The command line goes over as the user wrote it, with the
// module's and the output's paths as wine reaches them, behind the hidden `forwarded` command,
// which tells the Windows build the paths as the user gave them, for its messages. The
// user-facing commands take no option of this mechanism.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

// The arguments after "qvhost" of the command line being run (set by runCommandLine).
void setCurrentArguments(const std::vector<std::string>& args);

// Runs the current command line in the Windows build; `outPath` is "" for none. Answers its
// exit status.
int forwardToWindowsBuild(const std::string& modulePath, const std::string& outPath);

// Called by `forwarded`: `shown` is what to print for `actual`.
void showPathAs(const std::string& actual, const std::string& shown);
// The path as the user gave it: the Linux build's path for one forwarded, else `path` itself.
std::string shownPath(const std::string& path);

}  // namespace qvhost
