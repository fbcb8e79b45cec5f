#include "tools/qvhost/compare_record.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "tools/hostlib/hosting/recording_host.h"
#include "tools/qvhost/compare_scenarios.h"
#include "tools/qvhost/declaration.h"

namespace qvhost {

namespace {

std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(null)"; }

// Everything the host reads of the module's declaration, one entry each, before the scenarios.
void recordDeclaration(const Declaration& declaration, Trace* trace) {
  trace->scenario("declaration");
  trace->declared("name " + shown(declaration.name));
  trace->declared("identifier " + shown(declaration.id));
  trace->declared("credit " + shown(declaration.about));
  trace->declared("layer version " + std::to_string(declaration.layerVersion));
  trace->declared("pins " + std::to_string(declaration.pins.size()));
  for (const DeclaredPin& pin : declaration.pins) {
    const std::string at = "pin " + std::to_string(pin.index) + " ";
    trace->declared(at + "name " + shown(pin.name));
    trace->declared(at + "direction " + std::to_string(pin.direction));
    trace->declared(at + "type " + std::to_string(pin.datatype));
    trace->declared(at + "default " + shown(pin.defaultText));
    trace->declared(at + "extra " + shown(pin.extraText));
    trace->declared(at + "flags " + std::to_string(pin.flags));
  }
}

// Which words of the host's pin record each declaration writes: the host's own values stay in
// the others, so a declaration that clears a word it does not set (an extra text of null over
// the host's) changes what the host holds. Seen over a record filled with a sentinel.
void recordWrittenWords(const ModuleLibrary& library, Trace* trace) {
  constexpr unsigned char kHostByte = 0xA5;
  constexpr uint32_t kHostWord = 0xA5A5A5A5u;
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return;
  for (int32_t d = 0; d < kMostDeclarations; ++d) {
    PinDescription record;
    std::memset(&record, kHostByte, sizeof record);
    if (!instance->describePin(d, &record)) break;
    uint32_t words[sizeof(PinDescription) / sizeof(uint32_t)];
    std::memcpy(words, &record, sizeof words);
    std::string written;
    for (size_t w = 0; w < std::size(words); ++w) {
      if (words[w] != kHostWord) written += (written.empty() ? "" : ",") + std::to_string(w);
    }
    trace->declared("pin " + std::to_string(d) + " writes words " + (written.empty() ? "(none)" : written));
  }
  instance->close();
}

}  // namespace

bool recordModuleTrace(const ModuleLibrary& library, uint32_t seed, Trace* trace, std::string* problem) {
  recordDeclaration(readDeclaration(library), trace);
  recordWrittenWords(library, trace);
  return recordScenarios(library, seed, trace, problem);
}

}  // namespace qvhost
