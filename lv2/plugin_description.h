// The three plug-ins as hosts see them, written once: each plug-in's URI, name and comment, and
// the table of its ports (index, symbol, name, type, range, default, unit, properties, and the
// instance member each port's buffer goes to). connect_port reads a port's job from here, and
// lv2/make_turtle.cpp writes every port of the Turtle from the same table, so the code and the
// data hosts read cannot disagree. Port indices are published: the output level came after the
// first release, and oversampling with its latency after it, so they are the last of each
// plug-in, and a new port goes after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clipper/clip_factor_range.h"
#include "lv2/oversampler.h"
#include "lv2/plugin_controls.h"
#include "lv2/plugin_uris.h"

namespace quorvantine_lv2 {

enum class PortType : uint8_t { kAudio, kControl, kCv };
enum class PortDirection : uint8_t { kInput, kOutput };

// What the instance does with the port's buffer.
enum class PortJob : uint8_t {
  kAudioIn,
  kAudioOut,
  kClipControl,  // the clip factor as a control value
  kClipSignal,   // the clip factor as a CV signal, a value per sample
  kLevel,
  kOversampling,
  kLatency,
};

enum class PortUnit : uint8_t { kNone, kDb, kFrame };
// A stereo plug-in's audio ports belong to its input or output group, left or right.
enum class PortGroup : uint8_t { kNone, kStereoIn, kStereoOut };

// Port properties, as bits.
enum PortProperty : uint32_t {
  kLogarithmic = 1u << 0,
  kInteger = 1u << 1,
  kEnumeration = 1u << 2,
  kNotAutomatic = 1u << 3,
  kReportsLatency = 1u << 4,
};

struct ScalePoint {
  const char* label;
  float value;
};

struct PortDescription {
  uint32_t index;
  const char* symbol;
  const char* name;
  PortType type;
  PortDirection direction;
  PortJob job;
  int32_t channel;  // of an audio port: 0 (left, or the only one) or 1 (right)
  PortGroup group;
  bool ranged;       // minimum and maximum are declared
  bool hasDefault;   // defaultValue is declared
  float minimum;
  float defaultValue;
  float maximum;
  PortUnit unit;
  uint32_t properties;
  const ScalePoint* scalePoints;
  size_t scalePointCount;
};

enum class Layout : uint8_t { kMono, kStereo, kMonoCv };

// The symbols of the controls that presets and command lines set (lv2apply -c clip 4).
constexpr const char* kClipSymbol = "clip";
constexpr const char* kLevelSymbol = "level";

struct PluginDescription {
  Layout layout;
  const char* uri;
  const char* name;
  const char* comment;
  const PortDescription* ports;
  uint32_t portCount;
};

namespace port_table {

constexpr PortDescription audio(uint32_t index, const char* symbol, const char* name,
                                PortDirection direction, int32_t channel = 0,
                                PortGroup group = PortGroup::kNone) {
  return {index, symbol, name, PortType::kAudio, direction,
          direction == PortDirection::kInput ? PortJob::kAudioIn : PortJob::kAudioOut,
          channel, group, false, false, 0.0f, 0.0f, 0.0f, PortUnit::kNone, 0u, nullptr, 0};
}

// The clip factor within the module's range, logarithmic on a control port; the CV port
// declares the same range and default.
constexpr PortDescription clipFactor(uint32_t index, PortType type) {
  const bool control = type == PortType::kControl;
  return {index, kClipSymbol, "Clip factor", type, PortDirection::kInput,
          control ? PortJob::kClipControl : PortJob::kClipSignal, 0, PortGroup::kNone, true, true,
          clipper::kClipFactorMin, kClipFactorDefault, clipper::kClipFactorMax, PortUnit::kNone,
          control ? static_cast<uint32_t>(kLogarithmic) : 0u, nullptr, 0};
}

constexpr PortDescription level(uint32_t index) {
  return {index, kLevelSymbol, "Output level", PortType::kControl, PortDirection::kInput,
          PortJob::kLevel, 0, PortGroup::kNone, true, true, kLevelMinDb, kLevelDefaultDb,
          kLevelMaxDb, PortUnit::kDb, 0u, nullptr, 0};
}

constexpr ScalePoint kOversamplingFactors[] = {
    {"off", static_cast<float>(QV_LV2_OVERSAMPLING_OFF)},
    {"2x", 2.0f},
    {"4x", 4.0f},
    {"8x", static_cast<float>(QV_LV2_OVERSAMPLING_MAX)},
};

// Not automatic: a change of factor fades the output out and back in.
constexpr PortDescription oversampling(uint32_t index) {
  return {index, "oversampling", "Oversampling", PortType::kControl, PortDirection::kInput,
          PortJob::kOversampling, 0, PortGroup::kNone, true, true,
          static_cast<float>(QV_LV2_OVERSAMPLING_OFF), static_cast<float>(QV_LV2_OVERSAMPLING_OFF),
          static_cast<float>(QV_LV2_OVERSAMPLING_MAX), PortUnit::kNone,
          kInteger | kEnumeration | kNotAutomatic, kOversamplingFactors,
          sizeof kOversamplingFactors / sizeof kOversamplingFactors[0]};
}

constexpr PortDescription latency(uint32_t index) {
  return {index, "latency", "Latency", PortType::kControl, PortDirection::kOutput,
          PortJob::kLatency, 0, PortGroup::kNone, true, false, 0.0f, 0.0f,
          static_cast<float>(Oversampler::kMaxLatency), PortUnit::kFrame,
          kReportsLatency | kInteger, nullptr, 0};
}

constexpr PortDirection kIn = PortDirection::kInput;
constexpr PortDirection kOut = PortDirection::kOutput;

constexpr PortDescription kMonoPorts[] = {
    audio(0, "in", "Input", kIn), audio(1, "out", "Output", kOut),
    clipFactor(2, PortType::kControl), level(3), oversampling(4), latency(5),
};

constexpr PortDescription kStereoPorts[] = {
    audio(0, "in_l", "Input left", kIn, 0, PortGroup::kStereoIn),
    audio(1, "in_r", "Input right", kIn, 1, PortGroup::kStereoIn),
    audio(2, "out_l", "Output left", kOut, 0, PortGroup::kStereoOut),
    audio(3, "out_r", "Output right", kOut, 1, PortGroup::kStereoOut),
    clipFactor(4, PortType::kControl), level(5), oversampling(6), latency(7),
};

constexpr PortDescription kMonoCvPorts[] = {
    audio(0, "in", "Input", kIn), clipFactor(1, PortType::kCv), audio(2, "out", "Output", kOut),
    level(3), oversampling(4), latency(5),
};

template <size_t N>
constexpr bool indexedInOrder(const PortDescription (&ports)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (ports[i].index != i) return false;
  }
  return true;
}
static_assert(indexedInOrder(kMonoPorts) && indexedInOrder(kStereoPorts) &&
                  indexedInOrder(kMonoCvPorts),
              "each table lists its ports in the order of their indices, without gaps");

}  // namespace port_table

constexpr PluginDescription kPlugins[] = {
    {Layout::kMono, kMonoUri, "Quorvantine soft clip (mono)",
     "Soft clip of one channel with an output level; a change of either glides over 5 ms.",
     port_table::kMonoPorts, sizeof port_table::kMonoPorts / sizeof port_table::kMonoPorts[0]},
    {Layout::kStereo, kStereoUri, "Quorvantine soft clip (stereo)",
     "Soft clip of two channels with one clip factor and output level; a change of either "
     "glides over 5 ms.",
     port_table::kStereoPorts,
     sizeof port_table::kStereoPorts / sizeof port_table::kStereoPorts[0]},
    {Layout::kMonoCv, kMonoCvUri, "Quorvantine soft clip (mono, CV clip factor)",
     "Soft clip of one channel with the clip factor as a CV signal, used sample by sample, for "
     "hosts that route CV (modular patches, JACK graphs); DAWs without CV ports take the mono "
     "plug-in.",
     port_table::kMonoCvPorts,
     sizeof port_table::kMonoCvPorts / sizeof port_table::kMonoCvPorts[0]},
};
constexpr size_t kPluginCount = sizeof kPlugins / sizeof kPlugins[0];

constexpr const PluginDescription& pluginDescription(Layout layout) {
  return kPlugins[static_cast<size_t>(layout)];
}
static_assert(pluginDescription(Layout::kMono).layout == Layout::kMono &&
                  pluginDescription(Layout::kStereo).layout == Layout::kStereo &&
                  pluginDescription(Layout::kMonoCv).layout == Layout::kMonoCv,
              "kPlugins is in the order of Layout");

// The plug-in with this URI, or null.
inline const PluginDescription* findPlugin(const char* uri) noexcept {
  for (const PluginDescription& plugin : kPlugins) {
    if (std::strcmp(plugin.uri, uri) == 0) return &plugin;
  }
  return nullptr;
}

// The port of `plugin` with this symbol, or null.
inline const PortDescription* findPort(const PluginDescription& plugin,
                                       const char* symbol) noexcept {
  for (uint32_t i = 0; i < plugin.portCount; ++i) {
    if (std::strcmp(plugin.ports[i].symbol, symbol) == 0) return &plugin.ports[i];
  }
  return nullptr;
}

}  // namespace quorvantine_lv2
