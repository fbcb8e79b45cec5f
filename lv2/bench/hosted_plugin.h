// A plug-in found through lilv and run as a plain host runs it: audio and CV inputs read one
// shared material buffer, control inputs hold their defaults (or a value set by symbol), outputs
// go to scratch buffers. Only plug-ins with audio, control and CV ports and no required feature
// can be hosted this way; the others are reported as not run.
#pragma once

#include <lilv/lilv.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvantine_lv2 {

// One lilv world for the process, every bundle on LV2_PATH loaded, made on first use.
LilvWorld* sharedWorld();

class HostedPlugin {
 public:
  // Null, with the reason in `why`, when the plug-in is missing or needs more than this host has.
  static std::unique_ptr<HostedPlugin> load(LilvWorld* world, const std::string& uri, double rate,
                                            uint32_t maxBlock, std::string& why);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  bool setControl(const std::string& symbol, float value);
  // Processes `frames` (at most maxBlock) of `input` through every audio input.
  void run(const float* input, uint32_t frames);
  // The same in two steps, as a host that keeps its buffers connects them once: every signal
  // input connected to `input`, then any number of runs over it.
  void connectInputs(const float* input);
  void runConnected(uint32_t frames);
  uint32_t audioInputs() const { return audioInputs_; }

 private:
  HostedPlugin() = default;
  LilvInstance* instance_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  LilvWorld* world_ = nullptr;
  std::vector<uint32_t> signalInputs_;  // audio and CV inputs, connected to the material
  std::vector<float> controls_;         // one value per port index
  std::vector<std::vector<float>> buffers_;
  uint32_t audioInputs_ = 0;
};

}  // namespace quorvantine_lv2
