// The built plug-in binary, loaded with dlopen and driven through lv2_descriptor as a host does.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <vector>

namespace quorvantine_lv2 {

// The descriptor with this URI from the bundle's binary; null if the binary has none.
const LV2_Descriptor* pluginDescriptor(const char* uri);
// The descriptor at this index, as lv2_descriptor answers it.
const LV2_Descriptor* pluginDescriptorAt(uint32_t index);

// One instance, instantiated and activated; cleaned up when destroyed.
class PluginInstance {
 public:
  PluginInstance(const char* uri, double sampleRate);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool valid() const { return handle_ != nullptr; }
  void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
  void run(uint32_t samples) { descriptor_->run(handle_, samples); }
  void reactivate();

 private:
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
};

}  // namespace quorvantine_lv2
