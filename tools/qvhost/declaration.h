// What a module declares, as a host reads it: the description that getModuleProperties fills
// and every pin declaration of an instance (texts kept as the bytes they are). Read in the
// module server (module_server.h), so that a module that crashes or hangs while it describes
// itself is a failure with its phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/hostlib/hosting/module_library.h"

namespace qvhost {

struct DeclaredPin {
  int32_t index = 0;
  int32_t direction = 0;
  int32_t datatype = 0;
  int32_t flags = 0;
  std::optional<std::string> name, defaultText, extraText;  // nothing: a null address
};

struct Declaration {
  std::optional<std::string> name, id, about;
  int32_t layerVersion = 0;
  std::vector<DeclaredPin> pins;
};

// getModuleProperties(0), makeModule, the walk over the pin declarations, with `open` OP_OPEN too (buffers on every pin, as many host pins as declarations),
// then OP_CLOSE. Throws a CommandFailure when the module does not describe itself.
Declaration readDeclaration(const ModuleLibrary& library, bool open = false);

// A document as JSON text a reader can rely on: bytes that are not UTF-8 become U+FFFD.
std::string jsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace qvhost
