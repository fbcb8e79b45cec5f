// A whole life of one instance, every kind of call a host makes, for checks that watch each call
// rather than the audio: the description, makeModule, the pins, rate and block size, open, the
// process slot, status events of every kind, blocks of ordinary and special material, steady
// input until the module asks to sleep, other events, and close.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/qvhost/validate_rig.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

// False, with the reason, if no instance could be made.
bool driveLifecycle(const ModuleLibrary& library, const PinLayout& layout, uint32_t seed,
                    CallWatcher* watcher, std::string* problem);

}  // namespace qvhost
