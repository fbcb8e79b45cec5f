/*
 * Generates the LV2 bundle's Turtle texts, and a shell file of its URIs, from the constant plug-in
 * and preset tables. Small helpers turn table values into Turtle terms, the port and plug-in
 * writers assemble those into statements, and the public functions return whole documents as
 * strings. Writing to disk is a separate step that takes a path and a finished text. The
 * punctuation is split between the writers: a helper that leaves a statement open relies on its
 * caller to close it.
 */
#include "lv2/turtle_writer.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lv2/plugin_description.h"
#include "lv2/plugin_presets.h"
#include "lv2/plugin_uris.h"

namespace quorvantine_lv2 {

namespace {

// Each generated Turtle document starts with these. A prefixed name used by a writer below must
// have its prefix declared here, or the document will not parse.
constexpr const char* kPrefixes =
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n";

constexpr const char* kGeneratedNote =
    "# Written by the build from lv2/plugin_description.h, lv2/plugin_presets.h and\n"
    "# lv2/plugin_uris.h (lv2/make_turtle.cpp): change those, not this file.\n";

std::string iri(const char* uri) { return std::string("<") + uri + ">"; }

// A Turtle string literal; the texts are the project's own, so only quotes and backslashes
// need escaping.
std::string literal(const char* text) {
  // For example, the text say "hi" becomes "say \"hi\"", with the outer quotes included.
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// The presets apply to the plug-ins with a clip-factor control.
std::string presetTargets() {
  std::string targets;
  for (const PluginDescription& plugin : kPlugins) {
    const PortDescription* clip = findPort(plugin, kClipSymbol);
    // A plug-in that takes the clip factor as a CV port is passed over: a preset stores single
    // values, not a signal.
    if (clip == nullptr || clip->type != PortType::kControl) continue;
    // The URIs are joined with commas as a Turtle object list, ready to follow lv2:appliesTo; at
    // least one plug-in must therefore qualify.
    targets += (targets.empty() ? "" : " ,\n\t\t") + iri(plugin.uri);
  }
  return targets;
}

const char* typeClass(PortType type) {
  // With no default label, a compiler can warn when a new port type is not handled here.
  switch (type) {
    case PortType::kAudio:
      return "lv2:AudioPort";
    case PortType::kControl:
      return "lv2:ControlPort";
    case PortType::kCv:
      return "lv2:CVPort";
  }
  return "";
}

std::string properties(uint32_t bits) {
  struct Name {
    uint32_t bit;
    const char* turtle;
  };
  // The output follows this table's order, not the bit order: kEnumeration | kInteger gives
  // "lv2:integer , lv2:enumeration". A new property bit needs a row here to appear in the Turtle.
  static const Name kNames[] = {{kReportsLatency, "lv2:reportsLatency"},
                                {kInteger, "lv2:integer"},
                                {kEnumeration, "lv2:enumeration"},
                                {kLogarithmic, "pprops:logarithmic"},
                                {kNotAutomatic, "pprops:notAutomatic"}};
  std::string out;
  for (const Name& name : kNames) {
    if ((bits & name.bit) != 0) out += (out.empty() ? "" : " , ") + std::string(name.turtle);
  }
  return out;
}

// Writes the inside of one port's brackets. Index, symbol and name always come first; each
// optional part then starts with " ;" to end the statement before it, so no part needs to know
// whether another follows.
void writePort(std::ostream& out, const PortDescription& port) {
  out << "\t\ta lv2:" << (port.direction == PortDirection::kInput ? "InputPort" : "OutputPort")
      << " , " << typeClass(port.type) << " ;\n"
      << "\t\tlv2:index " << port.index << " ;\n"
      << "\t\tlv2:symbol " << literal(port.symbol) << " ;\n"
      << "\t\tlv2:name " << literal(port.name);
  if (port.group != PortGroup::kNone) {
    // Channel 0 is the left one; any other channel number is written as right.
    out << " ;\n\t\tpg:group "
        << iri(port.group == PortGroup::kStereoIn ? kStereoInGroupUri : kStereoOutGroupUri)
        << " ;\n\t\tlv2:designation " << (port.channel == 0 ? "pg:left" : "pg:right");
  }
  if (port.job == PortJob::kLatency) out << " ;\n\t\tlv2:designation lv2:latency";
  if (port.hasDefault) out << " ;\n\t\tlv2:default " << turtleDecimal(port.defaultValue);
  if (port.ranged) {
    out << " ;\n\t\tlv2:minimum " << turtleDecimal(port.minimum) << " ;\n\t\tlv2:maximum "
        << turtleDecimal(port.maximum);
  }
  // Skipped for 0, because a predicate without an object is not valid Turtle.
  if (port.properties != 0) out << " ;\n\t\tlv2:portProperty " << properties(port.properties);
  if (port.unit == PortUnit::kDb) out << " ;\n\t\tunits:unit units:db";
  if (port.unit == PortUnit::kFrame) out << " ;\n\t\tunits:unit units:frame";
  for (size_t i = 0; i < port.scalePointCount; ++i) {
    // The first point opens the lv2:scalePoint statement and later ones join it after a comma, as
    // further objects of the same predicate.
    out << (i == 0 ? " ;\n\t\tlv2:scalePoint " : " ,\n\t\t\t") << "[ rdfs:label "
        << literal(port.scalePoints[i].label) << " ; rdf:value "
        << turtleDecimal(port.scalePoints[i].value) << " ]";
  }
  out << "\n";
}

bool hasGroups(const PluginDescription& plugin) {
  for (uint32_t i = 0; i < plugin.portCount; ++i) {
    if (plugin.ports[i].group != PortGroup::kNone) return true;
  }
  return false;
}

void writePlugin(std::ostream& out, const PluginDescription& plugin, Lv2Version version) {
  out << "\n" << iri(plugin.uri) << "\n\ta lv2:Plugin , lv2:WaveshaperPlugin ;\n";
  // A plug-in whose ports belong to no group must not name the stereo groups as its main input and
  // output.
  if (hasGroups(plugin)) {
    out << "\tpg:mainInput " << iri(kStereoInGroupUri) << " ;\n\tpg:mainOutput "
        << iri(kStereoOutGroupUri) << " ;\n";
  }
  out << "\tdoap:name " << literal(plugin.name) << " ;\n"
      << "\tlv2:project " << iri(kProjectUri) << " ;\n"
      << "\trdfs:comment " << literal(plugin.comment) << " ;\n"
      << "\tlv2:minorVersion " << version.minor << " ;\n"
      << "\tlv2:microVersion " << version.micro << " ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable ;\n";
  // Has to come last: writePortList ends with the full stop that closes the plug-in's whole
  // description.
  writePortList(out, plugin.ports, plugin.portCount);
}

}  // namespace

void writePortList(std::ostream& out, const PortDescription* ports, uint32_t count) {
  out << "\tlv2:port [\n";
  for (uint32_t i = 0; i < count; ++i) {
    // The separator goes before every port but the first, so two ports come out as "[ ... ] , [
    // ... ] ." with no comma left over.
    if (i > 0) out << "\t] , [\n";
    writePort(out, ports[i]);
  }
  out << "\t] .\n";
}

std::string turtlePrefixes() { return kPrefixes; }

bool writeTurtleFile(const std::string& path, const std::string& text) {
  // The text goes to a neighbouring file that is then renamed onto the target. A failed write
  // leaves the previous target as it was, and on POSIX systems a reader sees either the old or the
  // complete new file.
  const std::string partial = path + ".partial";
  std::ofstream output(partial, std::ios::binary);
  output << text;
  // Closing flushes the buffer, so an error such as a full disk may show only now; the stream is
  // therefore tested after this and before the rename.
  output.close();
  if (!output || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

std::string manifestEntry(const char* pluginUri, const char* binary, const char* data) {
  return "\n" + iri(pluginUri) + "\n\ta lv2:Plugin ;\n\tlv2:binary <" + binary +
         "> ;\n\trdfs:seeAlso <" + data + "> .\n";
}

std::string turtleDecimal(float value) {
  char digits[64];
  // Without a precision, to_chars gives the shortest digits that parse back to the same float,
  // whatever the locale: 0.1f gives "0.1". Fixed notation avoids exponents, and 64 characters are
  // enough for any finite float.
  const std::to_chars_result written =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  std::string text(digits, written.ptr);
  // Turtle reads a bare -6 as an integer, so whole numbers get a fraction: -6 becomes "-6.0".
  return text.find('.') == std::string::npos ? text + ".0" : text;
}

std::string manifestTurtle() {
  std::ostringstream out;
  out << kGeneratedNote << kPrefixes;
  for (const PluginDescription& plugin : kPlugins) {
    out << manifestEntry(plugin.uri, "quorvantine.so", "quorvantine.ttl");
  }
  for (const PresetDescription& preset : kPresets) {
    // The targets are repeated here so that a host can match presets to plug-ins from the manifest
    // alone, and load presets.ttl only when it needs the label and values.
    out << "\n" << iri(preset.uri) << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << presetTargets()
        << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
  }
  return out.str();
}

std::string pluginsTurtle(Lv2Version version) {
  std::ostringstream out;
  out << "# The Quorvantine soft clip: y = (1 + k/4) * x / (1 + 0.28 * k^2 * x^2), with clip "
         "factor k.\n"
         "# No atom ports, no required feature; run() is real-time safe. Latency only with\n"
         "# oversampling on, reported on the latency port.\n"
      << kGeneratedNote << kPrefixes << "\n"
      << iri(kProjectUri) << "\n\ta doap:Project ;\n\tdoap:name \"Quorvantine\" ;\n"
      << "\tdoap:homepage " << iri(kHomepageUri) << " ;\n"
      << "\tdoap:maintainer " << iri(kDevelopersUri) << " .\n\n"
      << iri(kDevelopersUri) << "\n\ta foaf:Person ;\n"
      << "\tfoaf:name \"The Quorvantine developers\" ;\n"
      << "\tfoaf:mbox " << iri(kDevelopersMailUri) << " ;\n"
      << "\tfoaf:homepage " << iri(kHomepageUri) << " .\n\n"
      << iri(kStereoInGroupUri)
      << "\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n\tlv2:name \"Input\" .\n\n"
      << iri(kStereoOutGroupUri)
      << "\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n"
         "\tlv2:name \"Output\" ;\n\tpg:source "
      << iri(kStereoInGroupUri) << " .\n";
  // Every plug-in gets the same version, and its ports refer by URI to the project and group nodes
  // written once above.
  for (const PluginDescription& plugin : kPlugins) writePlugin(out, plugin, version);
  return out.str();
}

std::string presetsTurtle() {
  std::ostringstream out;
  out << "# Presets of the mono and the stereo plug-in, from gentle to extreme. Each level brings\n"
         "# its output back to the loudness of its input on the project's test signal.\n"
      << kGeneratedNote << kPrefixes;
  // The port entries carry a symbol and a value but no index, so both symbols must exist on every
  // plug-in that presetTargets() lists.
  for (const PresetDescription& preset : kPresets) {
    out << "\n" << iri(preset.uri) << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << presetTargets()
        << " ;\n\trdfs:label " << literal(preset.label) << " ;\n\trdfs:comment "
        << literal(preset.comment) << " ;\n\tlv2:port [ lv2:symbol " << literal(kClipSymbol)
        << " ; pset:value " << turtleDecimal(preset.clipFactor) << " ] , [ lv2:symbol "
        << literal(kLevelSymbol) << " ; pset:value " << turtleDecimal(preset.levelDb) << " ] .\n";
  }
  return out.str();
}

std::string urisShell() {
  std::ostringstream out;
  // Single quotes make the shell take each URI literally; a URI must not contain a single quote
  // itself.
  out << "# The bundle's URIs for the shell scripts, written by the build from lv2/plugin_uris.h.\n"
      << "QV_LV2_URI_BASE='" << kUriBase << "'\n"
      << "QV_LV2_URI_MONO='" << kMonoUri << "'\n"
      << "QV_LV2_URI_STEREO='" << kStereoUri << "'\n"
      << "QV_LV2_URI_MONO_CV='" << kMonoCvUri << "'\n"
      << "QV_LV2_URI_BENCH_BASE='" << kBenchUriBase << "'\n";
  return out.str();
}

}  // namespace quorvantine_lv2
