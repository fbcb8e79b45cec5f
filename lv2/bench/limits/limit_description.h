// The two limit plug-ins as hosts see them, in the same kind of port table as ours
// (lv2/plugin_description.h): connectPort reads a port's job from it, and make_limits_turtle
// writes the bundle's Turtle from it. Each stands in for one way of taking the clip factor: a
// control held over the block, or a signal that moves every sample.
#pragma once

#include <cstdint>
#include <cstring>

#include "lv2/plugin_description.h"
#include "lv2/plugin_uris.h"

namespace quorvantine_limits {

using quorvantine_lv2::PortDescription;
using quorvantine_lv2::PortDirection;
using quorvantine_lv2::PortGroup;
using quorvantine_lv2::PortJob;
using quorvantine_lv2::PortType;
using quorvantine_lv2::PortUnit;

// The divisor's range: 0 to 10 with a default of 1, to which the limits add 1, so that no
// value divides by zero.
constexpr PortDescription divisor(uint32_t index, const char* symbol, const char* name,
                                  PortType type) {
  return {index, symbol, name, type, PortDirection::kInput,
          type == PortType::kControl ? PortJob::kClipControl : PortJob::kClipSignal, 0,
          PortGroup::kNone, true, true, 0.0f, 1.0f, 10.0f, PortUnit::kNone, 0u, nullptr, 0};
}

constexpr PortDescription kOneDivisionPorts[] = {
    quorvantine_lv2::port_table::audio(0, "in", "Input", PortDirection::kInput),
    divisor(1, "held", "Held value", PortType::kControl),
    quorvantine_lv2::port_table::audio(2, "out", "Output", PortDirection::kOutput),
};
constexpr PortDescription kTwoDivisionsPorts[] = {
    quorvantine_lv2::port_table::audio(0, "in", "Input", PortDirection::kInput),
    divisor(1, "divisor", "Divisor", PortType::kCv),
    quorvantine_lv2::port_table::audio(2, "out", "Output", PortDirection::kOutput),
};
static_assert(quorvantine_lv2::port_table::indexedInOrder(kOneDivisionPorts) &&
                  quorvantine_lv2::port_table::indexedInOrder(kTwoDivisionsPorts),
              "each table lists its ports in the order of their indices, without gaps");

struct LimitPlugin {
  const char* uri;
  const char* name;
  const PortDescription* ports;
  uint32_t portCount;
};

constexpr LimitPlugin kLimitPlugins[] = {
    {quorvantine_lv2::kBenchOneDivisionUri, "Quorvantine bench: one division a sample",
     kOneDivisionPorts, sizeof kOneDivisionPorts / sizeof kOneDivisionPorts[0]},
    {quorvantine_lv2::kBenchTwoDivisionsUri, "Quorvantine bench: two divisions a sample",
     kTwoDivisionsPorts, sizeof kTwoDivisionsPorts / sizeof kTwoDivisionsPorts[0]},
};

}  // namespace quorvantine_limits
