// make_limits_turtle BUNDLE_DIR: writes the limit plug-ins' manifest.ttl and limits.ttl into
// BUNDLE_DIR at build time, from their port tables (limit_description.h).
#include <iostream>
#include <sstream>
#include <string>

#include "lv2/bench/limits/limit_description.h"
#include "lv2/turtle_writer.h"

// Both texts are built whole in memory in one pass over kLimitPlugins, so the two files list the
// same plug-ins in the same order.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_limits_turtle BUNDLE_DIR\n";
    return 2;
  }
  using quorvantine_limits::kLimitPlugins;
  using quorvantine_limits::LimitPlugin;
  const std::string note =
      "# Written by the build from lv2/bench/limits/limit_description.h: the speed limits of\n"
      "# lv2/bench/lv2bench_limits.sh, not for use, only for measuring.\n";
  std::string manifest = note + quorvantine_lv2::turtlePrefixes();
  std::ostringstream plugins;
  plugins << note << quorvantine_lv2::turtlePrefixes();
  for (const LimitPlugin& plugin : kLimitPlugins) {
    // The file names here are relative to the bundle, so "limits.ttl" must match the name written
    // below.
    manifest += quorvantine_lv2::manifestEntry(plugin.uri, "limits.so", "limits.ttl");
    // The text ends in a semicolon, leaving the plug-in's statement open for writePortList to
    // continue.
    plugins << "\n<" << plugin.uri << ">\n\ta lv2:Plugin ;\n\tdoap:name \"" << plugin.name
            << "\" ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n";
    quorvantine_lv2::writePortList(plugins, plugin.ports, plugin.portCount);
  }
  const std::string bundle = argv[1];
  // If the manifest fails, limits.ttl is not attempted; either failure exits with 1, while wrong
  // usage exits with 2.
  return quorvantine_lv2::writeTurtleFile(bundle + "/manifest.ttl", manifest) &&
                 quorvantine_lv2::writeTurtleFile(bundle + "/limits.ttl", plugins.str())
             ? 0
             : 1;
}
