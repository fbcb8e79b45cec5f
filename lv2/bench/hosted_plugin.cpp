/*
 * Loads an LV2 plug-in, gives each port memory of its own and runs it block by block. Loading
 * sorts the ports into tables indexed by port number, connects them and activates the instance;
 * the destructor undoes this. Signal inputs start on zeroed buffers and move to the caller's
 * samples when inputs are connected. A CV input given a fixed value leaves that list, so set it
 * before connecting inputs: setting it does not reconnect the port.
 */
#include "lv2/bench/hosted_plugin.h"

#include <algorithm>
#include <cmath>

namespace quorvantine_lv2 {

namespace {

struct Classes {
  LilvNode* audio;
  LilvNode* control;
  LilvNode* cv;
  LilvNode* input;
  explicit Classes(LilvWorld* world)
      : audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT)),
        control(lilv_new_uri(world, LILV_URI_CONTROL_PORT)),
        cv(lilv_new_uri(world, LILV_URI_CV_PORT)),
        input(lilv_new_uri(world, LILV_URI_INPUT_PORT)) {}
  ~Classes() {
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(cv);
    lilv_node_free(input);
  }
};

}  // namespace

LilvWorld* sharedWorld() {
  // The world is not freed here, so plug-in pointers taken from it stay valid while static objects
  // are destroyed at exit.
  static LilvWorld* world = [] {
    LilvWorld* created = lilv_world_new();
    lilv_world_load_all(created);
    return created;
  }();
  return world;
}

std::unique_ptr<HostedPlugin> HostedPlugin::load(LilvWorld* world, const std::string& uri,
                                                 double rate, uint32_t maxBlock, std::string& why) {
  LilvNode* node = lilv_new_uri(world, uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
  lilv_node_free(node);
  if (plugin == nullptr) {
    why = "not installed";
    return nullptr;
  }
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  // Instantiation below passes no features, so a single required one is enough to refuse the
  // plug-in.
  const bool needsFeatures = lilv_nodes_size(required) != 0;
  lilv_nodes_free(required);
  if (needsFeatures) {
    why = "requires host features";
    return nullptr;
  }
  // The constructor is private, out of reach of std::make_unique. From here on an early return
  // also runs the destructor, which accepts a null instance.
  std::unique_ptr<HostedPlugin> hosted(new HostedPlugin);
  hosted->world_ = world;
  hosted->plugin_ = plugin;
  const Classes is(world);
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  hosted->controls_.assign(ports, 0.0f);
  // NaN marks a port without a default; such a control starts at 0.
  std::vector<float> defaults(ports, NAN);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  hosted->buffers_.assign(ports, std::vector<float>());
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool input = lilv_port_is_a(plugin, port, is.input);
    if (lilv_port_is_a(plugin, port, is.control)) {
      hosted->controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
    } else if (lilv_port_is_a(plugin, port, is.audio) || lilv_port_is_a(plugin, port, is.cv)) {
      hosted->buffers_[p].assign(maxBlock, 0.0f);
      if (input) hosted->signalInputs_.push_back(p);
      if (input && lilv_port_is_a(plugin, port, is.audio)) ++hosted->audioInputs_;
    } else {
      why = "has a port kind other than audio, control and CV";
      return nullptr;
    }
  }
  hosted->instance_ = lilv_plugin_instantiate(plugin, rate, nullptr);
  if (hosted->instance_ == nullptr) {
    why = "did not instantiate";
    return nullptr;
  }
  for (uint32_t p = 0; p < ports; ++p) {
    // An empty buffer marks a control port. The addresses handed over stay good because neither
    // table is resized afterwards.
    void* data = hosted->buffers_[p].empty() ? static_cast<void*>(&hosted->controls_[p])
                                             : static_cast<void*>(hosted->buffers_[p].data());
    lilv_instance_connect_port(hosted->instance_, p, data);
  }
  lilv_instance_activate(hosted->instance_);
  return hosted;
}

HostedPlugin::~HostedPlugin() {
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

bool HostedPlugin::setControl(const std::string& symbol, float value) {
  LilvNode* node = lilv_new_string(world_, symbol.c_str());
  const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
  lilv_node_free(node);
  if (port == nullptr) return false;
  const uint32_t index = lilv_port_get_index(plugin_, port);
  if (!buffers_[index].empty()) {
    // A CV port: the value held in every sample.
    for (float& sample : buffers_[index]) sample = value;
    // Off the list, the port keeps the buffer connected at load, and later calls to connectInputs
    // pass it by.
    signalInputs_.erase(std::remove(signalInputs_.begin(), signalInputs_.end(), index),
                        signalInputs_.end());
    return true;
  }
  // The port already points at this slot, so the next run reads the new value.
  controls_[index] = value;
  return true;
}

void HostedPlugin::run(const float* input, uint32_t frames) {
  connectInputs(input);
  runConnected(frames);
}

void HostedPlugin::connectInputs(const float* input) {
  // The plug-in keeps this pointer, so the samples must outlive every run made over them.
  for (uint32_t p : signalInputs_)
    lilv_instance_connect_port(instance_, p, const_cast<float*>(input));
}

// More frames than maxBlock would run past the output buffers.
void HostedPlugin::runConnected(uint32_t frames) { lilv_instance_run(instance_, frames); }

}  // namespace quorvantine_lv2
