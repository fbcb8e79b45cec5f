// A render of interleaved audio through one module instance per channel: the file's channel
// goes to the first audio input, the clip factor to the second, any further audio input gets
// its declared default, and the first audio output is the result. The local job runs in the
// module server (module_server.h); qvhost's commands reach it through served_render.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/render_engine.h"

namespace qvhost {

struct RenderJobSettings {
  enum ClipSource : int32_t { kPinDefault = 0, kConstant = 1, kStream = 2 };
  int32_t channels = 1;
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  int32_t clipSource = kPinDefault;
  float clipValue = 0.0f;  // for kConstant
  int32_t maxFrames = 0;   // the most frames one process() call takes; 0: not known
  int32_t chunks = 1;      // how many chunks' buffers chunkBuffers() hands out
  // How long a block may take before the module counts as hung and the render is ended.
  int32_t watchdogMs = 60000;
};

// What the module declares for its clip-factor input (the second audio input), for warnings.
struct ClipPinInfo {
  bool present = false;
  float defaultValue = 0.0f;
  bool hasRange = false;  // the pin's extra text names its range
  float low = 0.0f;
  float high = 0.0f;
};

// The buffers of one chunk of a render, settings.maxFrames interleaved frames each.
struct ChunkBuffers {
  float* input = nullptr;
  float* clip = nullptr;  // for kStream only
  float* output = nullptr;
};

class RenderJob {
 public:
  virtual ~RenderJob() = default;
  virtual ClipPinInfo clipPin() const = 0;
  // `frames` interleaved frames: a multiple of the block size, except in the last call. `clip`
  // holds as many frames of clip factor per channel for kStream, and is null otherwise.
  // Throws a CommandFailure if the render cannot go on.
  virtual void process(const float* input, const float* clip, float* output, int32_t frames) = 0;
  // The buffers of chunk `index` (below settings.chunks): a process() in them moves no audio
  // where the job can arrange it (memory shared with the module server).
  virtual ChunkBuffers chunkBuffers(int32_t index) = 0;
  // Ends the render and answers its counts.
  virtual RenderStats finish() = 0;
};

// Chunk buffers on the heap, made when first asked for, for a job with no memory of its own
// to offer.
class HeapChunks {
 public:
  explicit HeapChunks(const RenderJobSettings& settings) : settings_(settings) {}
  ChunkBuffers at(int32_t index);

 private:
  RenderJobSettings settings_;
  std::vector<std::vector<float>> storage_;  // input, clip and output of each chunk in turn
};

// The render in this process, through a module already loaded.
std::unique_ptr<RenderJob> openLocalRenderJob(std::unique_ptr<ModuleLibrary> library,
                                              const RenderJobSettings& settings);

// The index (from 0) of the block the last local render of this process started, -1 before
// any: for a crash handler, which may read it in any state.
int64_t blockInProgress();

// The value that an input pin's default text stands for; 0 if it is not a number.
float pinDefaultValue(const PinDescription& description);
// The range an audio pin's extra text declares: the smallest and largest of its comma-separated
// numbers ("100,0.01,100,0.01" is 0.01 to 100). False if it names none.
bool pinRange(const PinDescription& description, float* low, float* high);

}  // namespace qvhost
