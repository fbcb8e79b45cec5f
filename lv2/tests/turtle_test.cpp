// The bundle's Turtle as a host reads it, through lilv, against the one description it is
// written from (lv2/plugin_description.h, lv2/plugin_presets.h): every port at its index with
// its symbol, name, kind, range, default, unit and properties, every preset's values, and a
// version that hosts show as a release. A writer that dropped, reordered or misprinted anything
// would leave the code and the data that hosts read disagreeing.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <string>
#include <vector>

#include "lv2/plugin_description.h"
#include "lv2/plugin_presets.h"

namespace quorvantine_lv2 {
namespace {

// One lilv world over LV2_PATH (which CTest points at the built bundle) for the whole program.
class World {
 public:
  World() : world_(lilv_world_new()) { lilv_world_load_all(world_); }
  ~World() {
    for (LilvNode* node : nodes_) lilv_node_free(node);
    lilv_world_free(world_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* get() const { return world_; }
  // A URI node that lives as long as the world.
  const LilvNode* uri(const char* text) {
    nodes_.push_back(lilv_new_uri(world_, text));
    return nodes_.back();
  }
  const LilvPlugin* plugin(const char* uriText) {
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri(uriText));
  }

 private:
  LilvWorld* world_;
  std::vector<LilvNode*> nodes_;
};

World& world() {
  static World shared;
  return shared;
}

const char* typeUri(PortType type) {
  return type == PortType::kAudio ? LV2_CORE__AudioPort
         : type == PortType::kCv  ? LV2_CORE__CVPort
                                  : LV2_CORE__ControlPort;
}

TEST(Lv2Turtle, EveryPortIsTheTablesAtItsIndex) {
  World& w = world();
  for (const PluginDescription& description : kPlugins) {
    SCOPED_TRACE(description.uri);
    const LilvPlugin* plugin = w.plugin(description.uri);
    ASSERT_NE(plugin, nullptr) << "not on LV2_PATH";
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), description.name);
    lilv_node_free(name);
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), description.portCount);
    for (uint32_t i = 0; i < description.portCount; ++i) {
      const PortDescription& want = description.ports[i];
      SCOPED_TRACE(want.symbol);
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      ASSERT_NE(port, nullptr);
      EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), want.symbol);
      LilvNode* portName = lilv_port_get_name(plugin, port);
      EXPECT_STREQ(lilv_node_as_string(portName), want.name);
      lilv_node_free(portName);
      EXPECT_TRUE(lilv_port_is_a(plugin, port, w.uri(typeUri(want.type))));
      EXPECT_TRUE(lilv_port_is_a(plugin, port,
                                 w.uri(want.direction == PortDirection::kInput
                                           ? LV2_CORE__InputPort
                                           : LV2_CORE__OutputPort)));
      LilvNode* minimum = nullptr;
      LilvNode* maximum = nullptr;
      LilvNode* fallback = nullptr;
      lilv_port_get_range(plugin, port, &fallback, &minimum, &maximum);
      // Read back as a host reads them: the decimals parse to exactly the table's floats.
      ASSERT_EQ(minimum != nullptr, want.ranged);
      ASSERT_EQ(maximum != nullptr, want.ranged);
      ASSERT_EQ(fallback != nullptr, want.hasDefault);
      if (want.ranged) {
        EXPECT_EQ(lilv_node_as_float(minimum), want.minimum);
        EXPECT_EQ(lilv_node_as_float(maximum), want.maximum);
      }
      if (want.hasDefault) {
        EXPECT_EQ(lilv_node_as_float(fallback), want.defaultValue);
      }
      lilv_node_free(minimum);
      lilv_node_free(maximum);
      lilv_node_free(fallback);
      const struct {
        uint32_t bit;
        const char* uri;
      } properties[] = {{kLogarithmic, LV2_PORT_PROPS__logarithmic},
                        {kInteger, LV2_CORE__integer},
                        {kEnumeration, LV2_CORE__enumeration},
                        {kNotAutomatic, LV2_PORT_PROPS__notAutomatic},
                        {kReportsLatency, LV2_CORE__reportsLatency}};
      for (const auto& property : properties) {
        EXPECT_EQ(lilv_port_has_property(plugin, port, w.uri(property.uri)),
                  (want.properties & property.bit) != 0)
            << property.uri;
      }
      LilvNodes* units = lilv_port_get_value(plugin, port, w.uri(LV2_UNITS__unit));
      const std::string unit =
          units != nullptr && lilv_nodes_size(units) == 1
              ? lilv_node_as_uri(lilv_nodes_get_first(units))
              : (units == nullptr || lilv_nodes_size(units) == 0 ? "" : "several");
      lilv_nodes_free(units);
      EXPECT_EQ(unit, want.unit == PortUnit::kDb      ? LV2_UNITS__db
                      : want.unit == PortUnit::kFrame ? LV2_UNITS__frame
                                                      : "");
      LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
      EXPECT_EQ(points == nullptr ? 0u : lilv_scale_points_size(points), want.scalePointCount);
      for (size_t k = 0; points != nullptr && k < want.scalePointCount; ++k) {
        bool seen = false;
        LILV_FOREACH(scale_points, it, points) {
          const LilvScalePoint* point = lilv_scale_points_get(points, it);
          seen = seen || (std::string(lilv_node_as_string(lilv_scale_point_get_label(point))) ==
                              want.scalePoints[k].label &&
                          lilv_node_as_float(lilv_scale_point_get_value(point)) ==
                              want.scalePoints[k].value);
        }
        EXPECT_TRUE(seen) << "scale point " << want.scalePoints[k].label;
      }
      if (points != nullptr) lilv_scale_points_free(points);
    }
  }
}

// LV2 takes an odd minor version, or 0, for a development release that hosts hide.
TEST(Lv2Turtle, EveryPluginDeclaresAReleaseVersion) {
  World& w = world();
  for (const PluginDescription& description : kPlugins) {
    SCOPED_TRACE(description.uri);
    const LilvPlugin* plugin = w.plugin(description.uri);
    ASSERT_NE(plugin, nullptr);
    LilvNodes* minor = lilv_plugin_get_value(plugin, w.uri(LV2_CORE__minorVersion));
    ASSERT_NE(minor, nullptr);
    ASSERT_EQ(lilv_nodes_size(minor), 1u);
    const int value = lilv_node_as_int(lilv_nodes_get_first(minor));
    lilv_nodes_free(minor);
    EXPECT_NE(value, 0);
    EXPECT_EQ(value % 2, 0) << "minor version " << value;
  }
}

// Each preset applies to the plug-ins with a clip-factor control and sets the table's values.
TEST(Lv2Turtle, EveryPresetSetsTheTablesValuesOnThePluginsWithAClipControl) {
  World& w = world();
  for (const PresetDescription& preset : kPresets) {
    SCOPED_TRACE(preset.label);
    const LilvNode* node = w.uri(preset.uri);
    lilv_world_load_resource(w.get(), node);
    for (const PluginDescription& description : kPlugins) {
      const LilvPlugin* plugin = w.plugin(description.uri);
      ASSERT_NE(plugin, nullptr);
      LilvNodes* related = lilv_plugin_get_related(plugin, w.uri(LV2_PRESETS__Preset));
      const bool listed = related != nullptr && lilv_nodes_contains(related, node);
      lilv_nodes_free(related);
      EXPECT_EQ(listed, findPort(description, kClipSymbol)->type == PortType::kControl)
          << description.uri;
    }
    int clipValues = 0;
    int levelValues = 0;
    int otherValues = 0;
    LilvNodes* ports = lilv_world_find_nodes(w.get(), node, w.uri(LV2_CORE__port), nullptr);
    LILV_FOREACH(nodes, i, ports) {
      const LilvNode* port = lilv_nodes_get(ports, i);
      LilvNode* symbol = lilv_world_get(w.get(), port, w.uri(LV2_CORE__symbol), nullptr);
      LilvNode* value = lilv_world_get(w.get(), port, w.uri(LV2_PRESETS__value), nullptr);
      ASSERT_NE(symbol, nullptr);
      ASSERT_NE(value, nullptr);
      const std::string name = lilv_node_as_string(symbol);
      if (name == kClipSymbol) {
        ++clipValues;
        EXPECT_EQ(lilv_node_as_float(value), preset.clipFactor);
      } else if (name == kLevelSymbol) {
        ++levelValues;
        EXPECT_EQ(lilv_node_as_float(value), preset.levelDb);
      } else {
        ++otherValues;
      }
      lilv_node_free(symbol);
      lilv_node_free(value);
    }
    lilv_nodes_free(ports);
    // The clip factor and the level, once each, and nothing else (oversampling is no sound).
    EXPECT_EQ(clipValues, 1);
    EXPECT_EQ(levelValues, 1);
    EXPECT_EQ(otherValues, 0);
  }
}

}  // namespace
}  // namespace quorvantine_lv2
