// The bundle's Turtle, written from the plug-ins' description (lv2/plugin_description.h), their
// presets (lv2/plugin_presets.h) and their URIs (lv2/plugin_uris.h): the manifest, the plug-ins'
// file and the presets' file, and for the shell scripts the URIs as shell variables.
#pragma once

#include <string>

namespace quorvantine_lv2 {

// The version that hosts show, as LV2 spells it: minor.micro.
struct Lv2Version {
  int minor;
  int micro;
};

std::string manifestTurtle();
std::string pluginsTurtle(Lv2Version version);
std::string presetsTurtle();
std::string urisShell();

// A float as Turtle's xsd:decimal: the shortest digits that read back as the same float, always
// with a point (100 is written 100.0).
std::string turtleDecimal(float value);

}  // namespace quorvantine_lv2
