#include "tools/qvhost/declaration.h"

#include <cstdio>

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/module_child.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/hex_text.h"
#include "tools/qvhost/module_file.h"

namespace qvhost {

namespace {

std::optional<std::string> textAt(const char* address) {
  if (address == nullptr) return std::nullopt;
  return std::string(address);
}

nlohmann::json hexOf(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return toHex(*text);
}

std::optional<std::string> textOf(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return fromHex(value.get<std::string>());
}

nlohmann::json toTransport(const Declaration& declaration) {
  nlohmann::json pins = nlohmann::json::array();
  for (const DeclaredPin& pin : declaration.pins) {
    pins.push_back({{"index", pin.index}, {"direction", pin.direction}, {"datatype", pin.datatype},
                    {"flags", pin.flags}, {"name", hexOf(pin.name)}, {"default", hexOf(pin.defaultText)},
                    {"extra", hexOf(pin.extraText)}});
  }
  return {{"name", hexOf(declaration.name)}, {"id", hexOf(declaration.id)}, {"about", hexOf(declaration.about)},
          {"layerVersion", declaration.layerVersion}, {"pins", pins}};
}

Declaration fromTransport(const nlohmann::json& json) {
  Declaration declaration;
  declaration.name = textOf(json.at("name"));
  declaration.id = textOf(json.at("id"));
  declaration.about = textOf(json.at("about"));
  declaration.layerVersion = json.at("layerVersion").get<int32_t>();
  for (const nlohmann::json& entry : json.at("pins")) {
    DeclaredPin pin;
    pin.index = entry.at("index").get<int32_t>();
    pin.direction = entry.at("direction").get<int32_t>();
    pin.datatype = entry.at("datatype").get<int32_t>();
    pin.flags = entry.at("flags").get<int32_t>();
    pin.name = textOf(entry.at("name"));
    pin.defaultText = textOf(entry.at("default"));
    pin.extraText = textOf(entry.at("extra"));
    declaration.pins.push_back(pin);
  }
  return declaration;
}

}  // namespace

Declaration readDeclaration(const ModuleLibrary& library, bool open) {
  const std::string& path = library.path();
  ModuleDescription description{};
  {
    const PhaseScope phase(ModulePhase::kDescription);
    if (library.getModuleProperties()(SE_MODULE_INDEX, &description) == 0) {
      throw CommandFailure("'" + path + "': getModuleProperties does not describe module 0");
    }
  }
  Declaration declaration;
  declaration.name = textAt(description.name);
  declaration.id = textAt(description.id);
  declaration.about = textAt(description.about);
  declaration.layerVersion = description.layerVersion;
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) throw CommandFailure("'" + path + "': makeModule answered null");
  int32_t index = 0;
  for (const PinDescription& pin : instance->readDeclarations()) {
    declaration.pins.push_back(DeclaredPin{index++, pin.direction, pin.datatype, pin.flags, textAt(pin.name),
                                           textAt(pin.defaultText), textAt(pin.extraText)});
  }
  if (open) {
    instance->answers.pinCount = static_cast<int32_t>(declaration.pins.size());
    instance->attachAudioBuffers(1024);
    instance->open();
  }
  instance->close();
  return declaration;
}

int runDescribeChild(const std::string& path, bool open) {
  if (!ChildChannel::open()) throw CommandFailure("no channel to the describing process");
  std::string answer;
  try {
    answer = "ok " + toTransport(readDeclaration(*loadModule(path), open)).dump();
  } catch (const CommandFailure& failure) {
    answer = std::string("failed ") + failure.what();
  }
  ChildChannel::send(channel::kResult, answer);
  return 0;
}

Declaration describeInChild(const std::string& path, int timeoutMs, bool open, int watchdogMs) {
  ModuleChild::Settings settings;
  settings.totalMs = timeoutMs;
  settings.stallMs = watchdogMs;
  settings.stallInModuleOnly = true;
  settings.purpose = "describe";
  std::string error;
  std::vector<std::string> command = {executablePath(), "describe", path};
  if (open) command.push_back("--open");
  std::unique_ptr<ModuleChild> child = ModuleChild::start(command, settings, &error);
  if (!child) throw CommandFailure(error);
  ModuleChild::Message result;
  const bool answered = child->receive(&result) && result.type == channel::kResult;
  const std::string failure = child->finish();
  const std::string text = answered ? result.text() : "";
  // What the process does after its answer (a leak checker's verdict at exit, for one) is no
  // part of the declaration: validate's memory check is where it counts.
  if (!failure.empty() && text.rfind("ok ", 0) != 0) throw CommandFailure("'" + path + "': " + failure);
  if (text.rfind("failed ", 0) == 0) throw CommandFailure(text.substr(7));
  if (text.rfind("ok ", 0) != 0) throw CommandFailure("'" + path + "': the describing process gave no answer");
  const nlohmann::json json = nlohmann::json::parse(text.substr(3), nullptr, false);
  if (json.is_discarded()) throw CommandFailure("'" + path + "': the describing process's answer is damaged");
  return fromTransport(json);
}

std::string jsonText(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qvhost
