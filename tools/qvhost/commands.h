// The subcommands of qvhost. Each takes the arguments after its name and answers the exit
// status; a CommandFailure thrown from one becomes a one-line message and a non-zero status.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

using Args = std::vector<std::string>;

int runInfo(const Args& args);
int runRender(const Args& args);
int runCurve(const Args& args);
int runValidate(const Args& args);
int runCompare(const Args& args);
int runSignal(const Args& args);
int runBridge(const Args& args);

}  // namespace qvhost
