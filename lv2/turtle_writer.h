// The bundle's Turtle, written from the plug-ins' description (lv2/plugin_description.h), their
// presets (lv2/plugin_presets.h) and their URIs (lv2/plugin_uris.h): the manifest, the plug-ins'
// file and the presets' file, and for the shell scripts the URIs as shell variables.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "lv2/plugin_description.h"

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

// The parts, for another bundle written from port tables of the same kind (the benchmark's
// limit plug-ins): the prefixes every file declares, a manifest's entry for one plug-in, and a
// plug-in's `lv2:port [...] , [...] .` list.
std::string turtlePrefixes();
std::string manifestEntry(const char* pluginUri, const char* binary, const char* data);
void writePortList(std::ostream& out, const PortDescription* ports, uint32_t count);

// Writes `text` to `path` beside it and renames it into place, so that an interrupted build
// leaves no half file; false, with a line on standard error, when it cannot.
bool writeTurtleFile(const std::string& path, const std::string& text);

// A float as Turtle's xsd:decimal: the shortest digits that read back as the same float, always
// with a point (100 is written 100.0).
std::string turtleDecimal(float value);

}  // namespace quorvantine_lv2
