/*
 * Numbers a module's host pins in one pass over its declarations, and sorts the audio pins that
 * name a variable into inputs and outputs.
 */
#include "tools/hostlib/hosting/pin_layout.h"

namespace qvhost {

bool PinLayout::isOutputPin(int32_t pin) const {
  for (size_t d = 0; d < declarations.size(); ++d) {
    if (pinIndex[d] == pin) return declarations[d].direction == PIN_OUT;
  }
  return false;
}

PinLayout pinLayoutOf(const std::vector<PinDescription>& declarations) {
  PinLayout layout;
  layout.declarations = declarations;
  for (size_t d = 0; d < declarations.size(); ++d) {
    const PinDescription& description = declarations[d];
    const bool hasPin = pinDeclarationHasObject(&description) != 0;
    // If only declarations 0 and 2 get a pin object, pinIndex becomes 0, -1, 1 and pinCount 2. The
    // inputs and outputs lists hold declaration indexes, not these pin numbers.
    layout.pinIndex.push_back(hasPin ? layout.pinCount++ : -1);
    if (!hasPin || description.datatype != PIN_TYPE_AUDIO || description.variableAddress == nullptr) {
      continue;
    }
    (description.direction == PIN_OUT ? layout.outputs : layout.inputs).push_back(static_cast<int32_t>(d));
  }
  if (layout.inputs.empty() || layout.outputs.empty()) {
    layout.problem = std::string("declares no audio ") + (layout.inputs.empty() ? "input" : "output") + " pin";
  }
  return layout;
}

}  // namespace qvhost
