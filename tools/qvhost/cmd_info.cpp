// qvhost info: what a module says about itself, as a table or as JSON.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostlib/recording_host.h"
#include "tools/hostlib/version_resource.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/forwarding.h"
#include "tools/qvhost/module_file.h"

namespace qvhost {

namespace {

struct InfoOptions {
  std::string module;
  bool json = false;
};

struct PinInfo {
  int32_t index;
  PinDescription description;
};

std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string directionName(int32_t direction) {
  return direction == PIN_IN ? "in" : direction == PIN_OUT ? "out" : "dir " + std::to_string(direction);
}

std::string typeName(int32_t datatype) {
  return datatype == PIN_TYPE_AUDIO ? "audio" : "type " + std::to_string(datatype);
}

std::string flagsText(int32_t flags) {
  std::string names;
  auto add = [&](int32_t bit, const char* name) {
    if ((flags & bit) != 0) names += (names.empty() ? "" : ",") + std::string(name);
  };
  add(PIN_FLAG_REPEATS, "repeats");
  add(PIN_FLAG_NO_OBJECT, "no-object");
  add(PIN_FLAG_FORCE_OBJECT, "force-object");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(flags));
  return names.empty() ? std::string(hex) : std::string(hex) + " " + names;
}

std::string jsonString(const char* value) {
  if (value == nullptr) return "null";
  std::string out = "\"";
  for (const char* p = value; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void printVersionTable(const std::optional<VersionResource>& version) {
  if (!version) return;
  std::printf("file version   %s\n", versionText(version->fileVersion).c_str());
  std::printf("product        %s %s\n", version->text("ProductName").c_str(),
              version->text("ProductVersion").c_str());
  std::printf("description    %s\n", version->text("FileDescription").c_str());
  std::printf("copyright      %s\n", version->text("LegalCopyright").c_str());
}

std::string versionJson(const std::optional<VersionResource>& version) {
  if (!version) return "null";
  std::string out = "{\"fileVersion\": \"" + versionText(version->fileVersion) +
                    "\", \"productVersion\": \"" + versionText(version->productVersion) + "\"";
  for (const auto& entry : version->strings) {
    out += ", " + jsonString(entry.first.c_str()) + ": " + jsonString(entry.second.c_str());
  }
  return out + "}";
}

void printTable(const std::string& path, const ModuleDescription& description,
                const std::vector<PinInfo>& pins, const std::optional<VersionResource>& version) {
  std::printf("module         %s\n", path.c_str());
  std::printf("name           %s\n", text(description.name).c_str());
  std::printf("identifier     %s\n", text(description.id).c_str());
  std::printf("credit         %s\n", text(description.about).c_str());
  std::printf("layer version  %d\n", description.layerVersion);
  printVersionTable(version);
  std::printf("pins           %zu\n\n", pins.size());

  std::vector<std::vector<std::string>> rows = {
      {"#", "name", "direction", "type", "default", "extra", "flags"}};
  for (const PinInfo& pin : pins) {
    const PinDescription& d = pin.description;
    rows.push_back({std::to_string(pin.index), text(d.name), directionName(d.direction),
                    typeName(d.datatype), d.defaultText ? d.defaultText : "-",
                    d.extraText ? d.extraText : "-", flagsText(d.flags)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

void printJson(const std::string& path, const ModuleDescription& description,
               const std::vector<PinInfo>& pins, const std::optional<VersionResource>& version) {
  std::printf("{\"module\": %s, \"name\": %s, \"id\": %s, \"about\": %s, \"layerVersion\": %d, "
              "\"versionResource\": %s, \"pins\": [",
              jsonString(path.c_str()).c_str(), jsonString(description.name).c_str(),
              jsonString(description.id).c_str(), jsonString(description.about).c_str(),
              description.layerVersion, versionJson(version).c_str());
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinDescription& d = pins[i].description;
    std::printf("%s\n  {\"index\": %d, \"name\": %s, \"direction\": \"%s\", \"datatype\": %d, "
                "\"type\": \"%s\", \"default\": %s, \"extra\": %s, \"flags\": %d}",
                i == 0 ? "" : ",", pins[i].index, jsonString(d.name).c_str(),
                directionName(d.direction).c_str(), d.datatype, typeName(d.datatype).c_str(),
                jsonString(d.defaultText).c_str(), jsonString(d.extraText).c_str(), d.flags);
  }
  std::printf("\n]}\n");
}

int runInfo(const InfoOptions& options) {
  const std::string& path = options.module;
  if (needsWindowsBuild(path)) return forwardToWindowsBuild(path, "");
  std::unique_ptr<ModuleLibrary> library = loadModule(path);

  ModuleDescription description{};
  if (library->getModuleProperties()(SE_MODULE_INDEX, &description) == 0) {
    throw CommandFailure("'" + path + "': getModuleProperties does not describe module 0");
  }
  std::vector<PinInfo> pins;
  {
    RecordingHost host(*library);
    std::unique_ptr<HostedInstance> instance = host.create();
    if (!instance) throw CommandFailure("'" + path + "': makeModule answered null");
    for (const PinDescription& declaration : instance->readDeclarations()) {
      pins.push_back(PinInfo{static_cast<int32_t>(pins.size()), declaration});
    }
  }
  const std::string shown = shownPath(path);
  const std::optional<VersionResource> version = readVersionResourceFile(path);
  if (options.json) printJson(shown, description, pins, version);
  else printTable(shown, description, pins, version);
  return 0;
}

}  // namespace

void addInfoCommand(CLI::App& app, int* status) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "what a module declares: name, identifier, credit, pins");
  command->footer(
      "Loads MODULE through its two exports and prints its name, identifier, credit text, layer\n"
      "version and every declared pin (name, direction, data type, default, extra text, flags),\n"
      "and the file's version resource when it has one.\n"
      "A Windows module on Linux is described by the Windows build of qvhost under wine.");
  command->add_option("MODULE", options->module, "the module file")->type_name("")->required();
  command->add_flag("-j,--json", options->json, "print one JSON object instead of the table");
  command->callback([options, status] { *status = runInfo(*options); });
}

}  // namespace qvhost
