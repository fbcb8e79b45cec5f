// The command qvhost runs in children of its own, the module server (`serve`), is no user's
// command: it is hidden from the help and refused when a user types it.
//
// A qvhost process leaves a run token in its environment, which every child it starts, through
// wine as well, inherits; an internal command runs only where that token was inherited. A
// descriptor would not survive the way into a Windows build under wine; the environment does,
// on both builds.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace qvhost {

// A hidden subcommand that runs only in a child started by qvhost.
CLI::App* addInternalCommand(CLI::App& app, const std::string& name);
bool isInternalCommand(const CLI::App& command);

// True when this process inherited a run token, i.e. qvhost started it.
bool startedByQvhost();
// Leaves a run token for the children this process starts: the one inherited, else a new one.
void passRunTokenToChildren();

}  // namespace qvhost
