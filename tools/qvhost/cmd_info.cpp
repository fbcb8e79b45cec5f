// qvhost info: what a module says about itself, as a table or as JSON.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/se_boundary.h"
#include "tools/hostlib/version_resource/version_resource.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/module_client.h"
#include "tools/qvhost/module_file.h"

namespace qvhost {

namespace {

// As in the curve command, the timeout is parsed only when the command runs; its text also serves
// as the default shown in the help.
struct InfoOptions {
  std::string module;
  bool json = false;
  std::string timeout = "30";
};

// For the table only: a missing value and a declared empty one both print as nothing. Where the
// difference matters, printTable uses value_or("-") and the JSON uses textJson.
std::string text(const std::optional<std::string>& value) { return value ? *value : ""; }

// A value that is neither in nor out is shown by its number, so 7 prints as "dir 7" and no
// declaration is refused here.
std::string directionName(int32_t direction) {
  return direction == PIN_IN ? "in" : direction == PIN_OUT ? "out" : "dir " + std::to_string(direction);
}

std::string typeName(int32_t datatype) {
  return datatype == PIN_TYPE_AUDIO ? "audio" : "type " + std::to_string(datatype);
}

// Gives the hex value first, then the names of the known bits. With the repeats and force-object
// bits set, the hex is followed by " repeats,force-object"; a bit without a name shows only in the
// hex.
std::string flagsText(int32_t flags) {
  std::string names;
  auto add = [&](int32_t bit, const char* name) {
    // The comma goes in front of every name but the first, so the list has no trailing one.
    if ((flags & bit) != 0) names += (names.empty() ? "" : ",") + std::string(name);
  };
  add(PIN_FLAG_REPEATS, "repeats");
  add(PIN_FLAG_NO_OBJECT, "no-object");
  add(PIN_FLAG_FORCE_OBJECT, "force-object");
  char hex[16];
  // Four digits is a minimum width: a wider value takes up to eight, and "0x", eight digits and
  // the terminator still fit in 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(flags));
  return names.empty() ? std::string(hex) : std::string(hex) + " " + names;
}

// A file without a version resource leaves these rows out of the table, whereas the JSON keeps its
// key with null.
void printVersionTable(const std::optional<VersionResource>& version) {
  if (!version) return;
  printLine("file version   %s", versionText(version->fileVersion).c_str());
  printLine("product        %s %s", version->text("ProductName").c_str(), version->text("ProductVersion").c_str());
  printLine("description    %s", version->text("FileDescription").c_str());
  printLine("copyright      %s", version->text("LegalCopyright").c_str());
}

nlohmann::ordered_json versionJson(const std::optional<VersionResource>& version) {
  if (!version) return nullptr;
  nlohmann::ordered_json json = {{"fileVersion", versionText(version->fileVersion)},
                                 {"productVersion", versionText(version->productVersion)}};
  // Added after the two numeric versions and kept in that order by ordered_json. Keys are
  // case-sensitive, so a string called ProductVersion stands beside productVersion and does not
  // replace it.
  for (const auto& entry : version->strings) json[entry.first] = entry.second;
  return json;
}

// A missing text becomes null and an empty one "", so a reader of the JSON can tell them apart.
// Both branches are wrapped because the conditional needs one common type.
nlohmann::ordered_json textJson(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void printTable(const std::string& path, const Declaration& declaration,
                const std::optional<VersionResource>& version) {
  printLine("module         %s", path.c_str());
  printLine("name           %s", text(declaration.name).c_str());
  printLine("identifier     %s", text(declaration.id).c_str());
  printLine("credit         %s", text(declaration.about).c_str());
  printLine("layer version  %d", declaration.layerVersion);
  printVersionTable(version);
  // The newline of its own sets the pin table apart from the lines above.
  printLine("pins           %u\n", static_cast<unsigned>(declaration.pins.size()));

  std::vector<std::vector<std::string>> rows = {
      {"#", "name", "direction", "type", "default", "extra", "flags"}};
  for (const DeclaredPin& pin : declaration.pins) {
    // A pin without a default or extra text shows "-", while a declared empty text leaves the cell
    // blank.
    rows.push_back({std::to_string(pin.index), text(pin.name), directionName(pin.direction),
                    typeName(pin.datatype), pin.defaultText.value_or("-"), pin.extraText.value_or("-"),
                    flagsText(pin.flags)});
  }
  // Sized from the heading row; the pin rows have the same seven cells, so widths[c] is in range
  // for them too.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    // The heading is measured as well, so a column is at least as wide as its title.
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column's width plus two spaces: "in" under "direction" gets 9 - 2 + 2 = 9
      // spaces. The last column is not padded, so lines carry no trailing blanks from it.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    // The line goes in as an argument and not as the format, because texts from the module may
    // contain percent signs.
    printLine("%s", line.c_str());
  }
}

// Unlike the table, this gives the raw datatype and flags as numbers, with the type's name beside
// its number, so a program need not parse the display text.
void printJson(const std::string& path, const Declaration& declaration,
               const std::optional<VersionResource>& version) {
  // Made an array explicitly, so that a module without pins gives [] and not null.
  nlohmann::ordered_json pins = nlohmann::ordered_json::array();
  for (const DeclaredPin& pin : declaration.pins) {
    pins.push_back({{"index", pin.index}, {"name", textJson(pin.name)}, {"direction", directionName(pin.direction)},
                    {"datatype", pin.datatype}, {"type", typeName(pin.datatype)},
                    {"default", textJson(pin.defaultText)}, {"extra", textJson(pin.extraText)}, {"flags", pin.flags}});
  }
  const nlohmann::ordered_json json = {{"module", path}, {"name", textJson(declaration.name)},
                                       {"id", textJson(declaration.id)}, {"about", textJson(declaration.about)},
                                       {"layerVersion", declaration.layerVersion},
                                       {"versionResource", versionJson(version)}, {"pins", pins}};
  printLine("%s", jsonText(json, 2).c_str());
}

// Everything is gathered before the first line is printed, so an exception while describing the
// module leaves no half-finished table or JSON on standard output.
int runInfo(const InfoOptions& options) {
  const std::string& path = options.module;
  requireModuleFile(path);
  // An instance is opened too, so that a module that describes itself but fails to open fails here.
  const Declaration declaration = describeModule(path, parseSecondsAsMs(options.timeout, "timeout", 86400), true);
  // Read from the file by its path, separately from what the module declares; an absent resource
  // is no error and passes on as an empty optional.
  const std::optional<VersionResource> version = readVersionResourceFile(path);
  if (options.json) printJson(path, declaration, version);
  else printTable(path, declaration, version);
  return 0;
}

}  // namespace

void addInfoCommand(CLI::App& app, int* status) {
  // Owned jointly with the callback below, which needs the parsed values after this function has
  // returned.
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "what a module declares: name, identifier, credit, pins");
  command->footer(
      "Loads MODULE through its two exports, makes an instance, opens and closes it (processing\n"
      "nothing), and prints its name, identifier, credit text, layer version and every declared\n"
      "pin (name, direction, data type, default, extra text, flags), and the file's version\n"
      "resource when it has one. A module that crashes or hangs in any of this fails with the\n"
      "phase, exit status 1.\n"
      "A Windows module on Linux is described by the Windows build of qvhost under wine.");
  command->add_option("MODULE", options->module, "the module file")->type_name("")->required();
  command->add_flag("-j,--json", options->json, "print one JSON object instead of the table");
  command->add_option("-t,--timeout", options->timeout, "seconds the module may take to describe itself and open")
      ->type_name("S")->capture_default_str();
  command->callback([options, status] { *status = runInfo(*options); });
}

}  // namespace qvhost
