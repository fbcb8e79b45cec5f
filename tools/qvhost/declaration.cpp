/*
 * Asks the module to describe itself, then walks the pins of an instance, copying the texts into
 * strings that the result owns. The walk comes before the optional open, because the pin count the
 * host answers with is taken from it. A missing description or instance ends in a CommandFailure.
 */
#include "tools/qvhost/declaration.h"

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/qvhost/cli.h"

namespace qvhost {

namespace {

// Null and empty stay distinct: null gives nothing, "" gives an empty string.
std::optional<std::string> textAt(const char* address) {
  if (address == nullptr) return std::nullopt;
  return std::string(address);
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

// An indent of -1 gives a single line; without the replace handler, dump would throw on invalid
// UTF-8.
std::string jsonText(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qvhost
