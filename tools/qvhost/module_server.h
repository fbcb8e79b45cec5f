// The module server: the one child process in which qvhost runs a module. It loads the module
// named on its command line (`qvhost serve MODULE`, an internal command) and answers typed
// requests on its channel, one at a time, in the message format of server_messages.h: describe
// the module, run a validate check, record compare's trace, and render (make and bind one
// instance a channel, bind the audio to shared memory, process chunks, finish with the counts).
// The parent (module_client.h) prints everything; the server prints nothing of its own.
#pragma once

#include <string>

namespace qvhost {

// Serves until the parent closes the channel; answers the exit status.
int runModuleServer(const std::string& modulePath);

}  // namespace qvhost
