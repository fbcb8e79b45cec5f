// A render through the module server (module_server.h): the instances live in the server's
// process, so a module that crashes or hangs is reported with its block and leaves nothing
// behind. The audio of each chunk lies in memory shared with the server when the system has it
// to give, reserved whole before the render starts; otherwise it travels on the channel.
#pragma once

#include <memory>
#include <string>

#include "tools/qvhost/render_job.h"

namespace qvhost {

// Throws a CommandFailure naming the module if it cannot render.
std::unique_ptr<RenderJob> openRenderJob(const std::string& modulePath, const RenderJobSettings& settings);

}  // namespace qvhost
