/*
 * Finds descriptors in the built plug-in binary by index or by URI, and drives one instance in the
 * order LV2 asks of a host: instantiate, activate, connect and run, deactivate, cleanup. Lookups
 * share one loaded library, and an instance keeps the port table beside its descriptor to turn
 * symbols into indices.
 */
#include "lv2/tests/plugin_under_test.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvantine_lv2 {

namespace {

using DescriptorFunction = const LV2_Descriptor* (*)(uint32_t);

DescriptorFunction descriptorFunction() {
  // Loaded once for the whole test program and kept, as a host keeps a plug-in library.
  static DescriptorFunction function = [] {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test; a failed
    // load then shows as a null descriptor.
    void* library = dlopen(QV_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    return library == nullptr
               ? nullptr
               : reinterpret_cast<DescriptorFunction>(dlsym(library, "lv2_descriptor"));
  }();
  return function;
}

}  // namespace

const LV2_Descriptor* pluginDescriptorAt(uint32_t index) {
  DescriptorFunction function = descriptorFunction();
  return function == nullptr ? nullptr : function(index);
}

const LV2_Descriptor* pluginDescriptor(const char* uri) {
  for (uint32_t i = 0;; ++i) {
    const LV2_Descriptor* descriptor = pluginDescriptorAt(i);
    // An index past the last descriptor yields null, which ends the search and doubles as the "not
    // found" result.
    if (descriptor == nullptr || std::strcmp(descriptor->URI, uri) == 0) return descriptor;
  }
}

PluginInstance::PluginInstance(const char* uri, double sampleRate)
    : descriptor_(pluginDescriptor(uri)), description_(findPlugin(uri)) {
  // handle_ stays null here, so callers must check valid() before they connect, run or reactivate.
  if (descriptor_ == nullptr || description_ == nullptr) return;
  static const LV2_Feature* const kNoFeatures[] = {nullptr};
  handle_ = descriptor_->instantiate(descriptor_, sampleRate, "/nonexistent/bundle/", kNoFeatures);
  if (handle_ != nullptr && descriptor_->activate != nullptr) descriptor_->activate(handle_);
}

PluginInstance::~PluginInstance() {
  if (handle_ == nullptr) return;
  if (descriptor_->deactivate != nullptr) descriptor_->deactivate(handle_);
  descriptor_->cleanup(handle_);
}

void PluginInstance::connect(const char* symbol, void* data) {
  const PortDescription* port = findPort(*description_, symbol);
  if (port == nullptr) {
    std::fprintf(stderr, "%s has no port '%s'\n", description_->uri, symbol);
    std::abort();
  }
  connect(port->index, data);
}

void PluginInstance::reactivate() {
  if (descriptor_->deactivate != nullptr) descriptor_->deactivate(handle_);
  if (descriptor_->activate != nullptr) descriptor_->activate(handle_);
}

}  // namespace quorvantine_lv2
