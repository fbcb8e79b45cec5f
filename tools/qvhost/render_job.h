// A render of interleaved audio through one module instance per channel: the file's channel
// goes to the first audio input, the clip factor to the second, any further audio input gets
// its declared default, and the first audio output is the result. Runs here, or, for a Windows
// module on Linux, in the Windows build under wine through the processing bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/hostlib/render_engine.h"

namespace qvhost {

struct RenderJobSettings {
  enum ClipSource : int32_t { kPinDefault = 0, kConstant = 1, kStream = 2 };
  int32_t channels = 1;
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  int32_t clipSource = kPinDefault;
  float clipValue = 0.0f;  // for kConstant
};

class RenderJob {
 public:
  virtual ~RenderJob() = default;
  // `frames` interleaved frames: a multiple of the block size, except in the last call. `clip`
  // holds as many frames of clip factor per channel for kStream, and is null otherwise.
  // Throws a CommandFailure if the render cannot go on.
  virtual void process(const float* input, const float* clip, float* output, int32_t frames) = 0;
  // Ends the render and answers its counts.
  virtual RenderStats finish() = 0;
};

// Loads the module (or starts the bridge for a Windows module on Linux); throws a
// CommandFailure naming the module if it cannot render.
std::unique_ptr<RenderJob> openRenderJob(const std::string& modulePath,
                                         const RenderJobSettings& settings);
// The render in this process, through a module already loaded.
std::unique_ptr<RenderJob> openLocalRenderJob(std::unique_ptr<ModuleLibrary> library,
                                              const RenderJobSettings& settings);

// The value that an input pin's default text stands for; 0 if it is not a number.
float pinDefaultValue(const PinDescription& description);

}  // namespace qvhost
