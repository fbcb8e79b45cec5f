// The built plug-in binary, loaded with dlopen and driven through lv2_descriptor as a host does.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <vector>

#include "lv2/plugin_description.h"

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
  // The port with this symbol, at the index the plug-in's port table gives it, as a host finds
  // it in the Turtle. A symbol the plug-in has not ends the program: the test is wrong.
  void connect(const char* symbol, void* data);
  void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
  const PluginDescription& description() const { return *description_; }
  void run(uint32_t samples) { descriptor_->run(handle_, samples); }
  void reactivate();

 private:
  const LV2_Descriptor* descriptor_ = nullptr;
  const PluginDescription* description_ = nullptr;
  LV2_Handle handle_ = nullptr;
};

}  // namespace quorvantine_lv2
