// Runs module instances the way a host runs a graph: block by block, with buffers written
// through the declared pins, a sample clock, stream status events derived from the signals and
// sleep requests honoured. qvhost renders, plots and validates through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_library.h"
#include "tools/hostlib/hosting/pin_layout.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace qvhost {

// The stream status of one input, derived from its blocks: streaming while a block's samples
// differ, one change for a constant block whose value differs from the sample before it (or
// the first block), steady for a constant block that continues the value. Samples are compared
// bit for bit, so -0.0 differs from +0.0 and a NaN stays steady.
class StreamStatusTracker {
 public:
  // The status to announce before this block, or nothing when the pin's status stands.
  std::optional<int32_t> next(const float* samples, int32_t frames);

 private:
  bool haveLast_ = false;
  uint32_t lastBits_ = 0;
  std::optional<int32_t> announced_;
};

struct RenderStats {
  int64_t frames = 0;            // per instance
  int64_t blocksProcessed = 0;   // process calls, all instances together
  int64_t blocksSlept = 0;       // blocks an instance was not called because it asked to sleep
  int64_t nanSamples = 0;        // NaN samples in the first audio output, all instances
};

class RenderEngine {
 public:
  struct Settings {
    int32_t instances = 1;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    // Not calling an instance that asked to sleep, until a status event wakes it.
    bool honourSleep = true;
    // Status events derived from the signals; without them every input is announced as
    // streaming once, before the first block.
    bool statusEvents = true;
    // Keep each instance's call log (cleared by the caller); otherwise cleared every block.
    bool keepCalls = false;
  };

  // Null, with a one-line message naming the module, if an instance cannot be made or the
  // module has no audio input or output.
  static std::unique_ptr<RenderEngine> create(const ModuleLibrary& library,
                                              const Settings& settings, std::string* error);
  ~RenderEngine();
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  const Settings& settings() const { return settings_; }
  // The declarations as the host read them, and the audio ones by direction, in declared order.
  const std::vector<PinDescription>& declarations() const { return layout_.declarations; }
  const std::vector<int32_t>& audioInputs() const { return layout_.inputs; }
  const std::vector<int32_t>& audioOutputs() const { return layout_.outputs; }
  // Host pin index of a declaration (declarations without a pin object have none: -1).
  int32_t pinIndex(int32_t declaration) const { return layout_.pinIndex[static_cast<size_t>(declaration)]; }

  // The block buffers of one instance, blockSize samples each: the caller fills the inputs
  // before runBlock and reads the outputs after it.
  float* input(int32_t instance, int32_t audioInput);
  const float* output(int32_t instance, int32_t audioOutput) const;
  HostedInstance& instance(int32_t index) { return *instances_[static_cast<size_t>(index)].hosted; }

  // One block of `frames` samples (1 to blockSize) on every instance. The sample clock starts at
  // 0 and counts the frames of all earlier blocks.
  void runBlock(int32_t frames);
  int32_t sampleClock() const { return static_cast<int32_t>(clock_); }
  bool asleep(int32_t instance) const;
  const RenderStats& stats() const { return stats_; }

 private:
  struct Instance {
    std::unique_ptr<HostedInstance> hosted;
    std::vector<StreamStatusTracker> trackers;  // one per audio input
  };
  RenderEngine(const ModuleLibrary& library, const Settings& settings);

  RecordingHost host_;
  Settings settings_;
  PinLayout layout_;
  std::vector<Instance> instances_;
  uint32_t clock_ = 0;  // wraps like the host's signed 32-bit clock
  bool started_ = false;
  RenderStats stats_;
};

}  // namespace qvhost
