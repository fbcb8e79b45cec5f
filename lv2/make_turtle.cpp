// make_turtle BUNDLE_DIR PROJECT_VERSION: writes the bundle's manifest.ttl, quorvantine.ttl and
// presets.ttl into BUNDLE_DIR, and lv2-uris.sh beside it, at build time, from the plug-ins' one
// description in C++ (lv2/turtle_writer.h).
//
// The version hosts show: LV2 publishes a plug-in's version as minor.micro, and takes an odd
// minor version, or 0, for a development release that hosts hide by default. The project's
// major version is in the plug-ins' URIs (a release that broke their ports would publish new
// ones), so the project's M.m.p becomes minor 2 * (m + 1), micro p: 1.0.0 is 2.0 and 1.1.3 is
// 4.3, even, never 0, and growing with every release. scripts/release.sh checks the bundle
// against the same rule.
#include <cstdio>
#include <iostream>
#include <string>

#include "lv2/turtle_writer.h"

namespace {

bool parseVersion(const std::string& text, int& major, int& minor, int& patch) {
  char rest = '\0';
  return std::sscanf(text.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &rest) == 3 &&
         major >= 0 && minor >= 0 && patch >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_turtle BUNDLE_DIR PROJECT_VERSION\n";
    return 2;
  }
  int major = 0;
  int minor = 0;
  int patch = 0;
  if (!parseVersion(argv[2], major, minor, patch)) {
    std::cerr << "make_turtle: not a version MAJOR.MINOR.PATCH: " << argv[2] << "\n";
    return 2;
  }
  if (major != 1) {
    std::cerr << "make_turtle: version " << argv[2]
              << ": a new major version publishes new plug-in URIs; change them and the "
                 "version rule together\n";
    return 1;
  }
  const quorvantine_lv2::Lv2Version version{2 * (minor + 1), patch};
  const std::string bundle = argv[1];
  const std::string parent = bundle.substr(0, bundle.find_last_of('/') + 1);
  using quorvantine_lv2::writeTurtleFile;
  const bool written =
      writeTurtleFile(bundle + "/manifest.ttl", quorvantine_lv2::manifestTurtle()) &&
      writeTurtleFile(bundle + "/quorvantine.ttl", quorvantine_lv2::pluginsTurtle(version)) &&
      writeTurtleFile(bundle + "/presets.ttl", quorvantine_lv2::presetsTurtle()) &&
      writeTurtleFile(parent + "lv2-uris.sh", quorvantine_lv2::urisShell());
  return written ? 0 : 1;
}
