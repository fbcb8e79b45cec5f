// How a host numbers a module's pins: which declaration is which host pin, and which of them are
// audio inputs and outputs that it can give buffers. The render engine and qvhost validate both
// read a module through this one layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/se_boundary.h"

namespace qvhost {

struct PinLayout {
  std::vector<PinDescription> declarations;
  std::vector<int32_t> inputs;    // audio input declarations with a buffer member, in order
  std::vector<int32_t> outputs;   // audio output declarations with a buffer member, in order
  std::vector<int32_t> pinIndex;  // host pin index per declaration, -1 for none
  int32_t pinCount = 0;           // host pins: the declarations that get a pin object
  // Why a host cannot run the module ("declares no audio input pin"), or empty.
  std::string problem;

  // Whether a host pin index is that of an output declaration.
  bool isOutputPin(int32_t pin) const;
};

// The layout of declarations as a host read them, in declaration order (readPinLayout in
// recording_host.h reads them from a new instance).
PinLayout pinLayoutOf(const std::vector<PinDescription>& declarations);

}  // namespace qvhost
