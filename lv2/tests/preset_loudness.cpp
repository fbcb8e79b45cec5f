// preset_loudness SIGNAL: every preset of the stereo plug-in, as a host finds it through lilv in
// the bundle's Turtle, over SIGNAL (the project's test signal, stereo): the output's RMS level
// must be within kToleranceDb of the input's, so that switching presets, or a preset and bypass,
// changes the sound and not the loudness. Prints one line a preset; exit 0 only when every preset
// holds and there is at least one.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lv2/plugin_uris.h"
#include "lv2/tests/float_wav.h"

namespace {

// 1 dB either way allows an amplitude ratio of about 0.89 to 1.12.
constexpr double kToleranceDb = 1.0;
constexpr uint32_t kBlock = 512;

// Averages the power over all samples together, so their order does not matter: main passes
// interleaved input, and output with one channel after the other. A constant 0.5 has mean power
// 0.25 and gives about -6.02 dB; pure silence gives minus infinity.
double rmsDb(const std::vector<float>& samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return 10.0 * std::log10(sum / static_cast<double>(samples.size()));
}

struct PortValue {
  std::string symbol;
  float value;
};

// The preset's port values, read from its Turtle.
std::vector<PortValue> presetValues(LilvWorld* world, const LilvNode* preset) {
  LilvNode* port = lilv_new_uri(world, LV2_CORE__port);
  LilvNode* symbol = lilv_new_uri(world, LV2_CORE__symbol);
  LilvNode* value = lilv_new_uri(world, LV2_PRESETS__value);
  std::vector<PortValue> values;
  LilvNodes* ports = lilv_world_find_nodes(world, preset, port, nullptr);
  LILV_FOREACH(nodes, i, ports) {
    const LilvNode* node = lilv_nodes_get(ports, i);
    LilvNode* s = lilv_world_get(world, node, symbol, nullptr);
    LilvNode* v = lilv_world_get(world, node, value, nullptr);
    // An entry lacking its symbol or its value is left out. The symbol is copied into a
    // std::string, so both nodes can be freed right after.
    if (s != nullptr && v != nullptr) values.push_back({lilv_node_as_string(s), lilv_node_as_float(v)});
    lilv_node_free(s);
    lilv_node_free(v);
  }
  lilv_nodes_free(ports);
  lilv_node_free(value);
  lilv_node_free(symbol);
  lilv_node_free(port);
  return values;
}

// The signal through the plug-in with every control at its default, then the preset's values;
// false when the plug-in cannot be instantiated or lacks a port the preset sets.
bool render(LilvWorld* world, const LilvPlugin* plugin, const quorvantine_lv2::FloatWav& in,
            const std::vector<PortValue>& values, std::vector<float>& out) {
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> defaults(ports, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  std::vector<float> controls(ports, 0.0f);
  // lilv reports NaN for a port without a default, such as an audio port; 0 stands in for it, so
  // no NaN reaches the plug-in.
  for (uint32_t p = 0; p < ports; ++p) controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
  for (const PortValue& v : values) {
    LilvNode* symbol = lilv_new_string(world, v.symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    lilv_node_free(symbol);
    if (port == nullptr) {
      std::fprintf(stderr, "preset_loudness: the preset sets '%s', which the plug-in has not\n",
                   v.symbol.c_str());
      return false;
    }
    // The slot is the port's index, so a preset replaces just the defaults it names and the other
    // controls keep theirs.
    controls[lilv_port_get_index(plugin, port)] = v.value;
  }
  LilvInstance* instance = lilv_plugin_instantiate(plugin, in.sampleRate, nullptr);
  if (instance == nullptr) return false;
  LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
  // The input is interleaved, left sample first, while LV2 audio ports take one buffer per
  // channel, hence the split below.
  const size_t frames = in.samples.size() / 2;
  std::vector<float> channels[2] = {std::vector<float>(frames), std::vector<float>(frames)};
  for (size_t i = 0; i < frames; ++i) {
    channels[0][i] = in.samples[2 * i];
    channels[1][i] = in.samples[2 * i + 1];
  }
  std::vector<float> results[2] = {std::vector<float>(frames), std::vector<float>(frames)};
  lilv_instance_activate(instance);
  for (size_t done = 0; done < frames; done += kBlock) {
    // The last block may be short: 1200 frames run as 512, 512 and 176.
    const uint32_t count = static_cast<uint32_t>(frames - done < kBlock ? frames - done : kBlock);
    // Restarting both counters in each block keeps a port on the same channel throughout: the
    // first audio port of a direction gets the left buffer, the second the right.
    int audioIn = 0;
    int audioOut = 0;
    for (uint32_t p = 0; p < ports; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
      if (!lilv_port_is_a(plugin, port, audioClass)) {
        // Ports that are not audio, outputs included, each use their own slot in controls. The
        // vector must not be resized while the instance is connected to it.
        lilv_instance_connect_port(instance, p, &controls[p]);
      } else if (lilv_port_is_a(plugin, port, inputClass)) {
        // The audio pointers move on by the frames already done, which is why the ports are
        // connected again before every run.
        lilv_instance_connect_port(instance, p, channels[audioIn++ % 2].data() + done);
      } else {
        lilv_instance_connect_port(instance, p, results[audioOut++ % 2].data() + done);
      }
    }
    lilv_instance_run(instance, count);
  }
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(inputClass);
  lilv_node_free(audioClass);
  // The result is the whole left channel followed by the whole right one, not interleaved; that is
  // enough for an RMS level.
  out.assign(results[0].begin(), results[0].end());
  out.insert(out.end(), results[1].begin(), results[1].end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means that the arguments or the signal were unusable, 1 that the check itself
  // failed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: preset_loudness SIGNAL\n");
    return 2;
  }
  quorvantine_lv2::FloatWav in;
  if (!quorvantine_lv2::readFloatWav(argv[1], in, false)) return 2;
  if (in.channels != 2 || in.samples.empty()) {
    std::fprintf(stderr, "%s: %d channels, expected a stereo signal\n", argv[1], in.channels);
    return 2;
  }
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri = lilv_new_uri(world, quorvantine_lv2::kStereoUri);
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  int status = 0;
  int presets = 0;
  const double inputDb = rmsDb(in.samples);
  if (plugin == nullptr) {
    std::fprintf(stderr, "preset_loudness: no plug-in %s on LV2_PATH\n", quorvantine_lv2::kStereoUri);
    status = 1;
  } else {
    std::printf("input: %.2f dBFS RMS\n", inputDb);
    LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, i, related) {
      const LilvNode* preset = lilv_nodes_get(related, i);
      // The manifest gives a preset only its type, its targets and a seeAlso link. This call loads
      // the linked file; before it, neither the label nor the port values can be found.
      lilv_world_load_resource(world, preset);
      LilvNode* name = lilv_world_get(world, preset, label, nullptr);
      // A preset without a label is shown by its URI.
      const std::string shown = name != nullptr ? lilv_node_as_string(name) : lilv_node_as_uri(preset);
      lilv_node_free(name);
      std::vector<float> out;
      if (!render(world, plugin, in, presetValues(world, preset), out)) {
        std::fprintf(stderr, "preset_loudness: %s does not render\n", shown.c_str());
        status = 1;
        // The remaining presets are still measured, but this one is not counted and the status
        // stays 1.
        continue;
      }
      ++presets;
      const double difference = rmsDb(out) - inputDb;
      // With the input at -20 dB, an output at -19.2 dB (+0.8) passes and one at -18.9 dB (+1.1)
      // does not. A NaN difference, as between two silent signals, compares false and so counts as
      // not matched.
      const bool matched = std::fabs(difference) <= kToleranceDb;
      std::printf("%-10s %.2f dBFS RMS, %+.2f dB from the input%s\n", shown.c_str(),
                  rmsDb(out), difference, matched ? "" : ": not loudness-matched");
      if (!matched) status = 1;
    }
    lilv_nodes_free(related);
  }
  // Also reached when the plug-in was not found or lists no presets, so an empty bundle cannot
  // pass.
  if (presets == 0) {
    std::fprintf(stderr, "preset_loudness: no preset rendered\n");
    status = 1;
  }
  lilv_node_free(label);
  lilv_node_free(presetClass);
  lilv_node_free(uri);
  // The world goes last, since the nodes freed above were created in it.
  lilv_world_free(world);
  return status;
}
