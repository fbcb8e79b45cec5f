// records: the words of the host's records that a module has no business with keep what the host
// put there; the module record's reserved words are 0; every description names the layer
// version; the process-slot descriptor is rewritten on every request.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "tools/qvhost/validate_checks.h"
#include "tools/qvhost/validate_rig.h"

namespace qvhost {

namespace {

constexpr uint32_t kSentinelA = 0xA5A5A5A5u;
constexpr uint32_t kSentinelB = 0x5A5A5A5Au;
// Room beyond the record, so that a write past its end shows.
constexpr size_t kDescriptionWords = sizeof(ModuleDescription) / 4 + 4;

std::string hex(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

CheckOutcome checkModuleRecord(const ModuleLibrary& library) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return {false, "makeModule answered null"};
  const HostModuleRecord& record = *instance->record();
  if (record.reserved4 != 0) return {false, "record word 4 (reserved) is " + hex(static_cast<uint32_t>(record.reserved4))};
  for (int w = 0; w < 4; ++w) {
    if (record.reserved8[w] != 0) {
      return {false, "record word " + std::to_string(8 + w) + " (reserved) is " + hex(static_cast<uint32_t>(record.reserved8[w]))};
    }
  }
  return {true, ""};
}

// Words 3 and 4 and everything past the layer version keep the host's sentinel; the layer
// version is the same for every index.
CheckOutcome checkDescriptions(const ModuleLibrary& library) {
  int32_t version = 0;
  for (int32_t index : {SE_MODULE_INDEX, SE_MODULE_INDEX + 1, 2, -1, 1000}) {
    uint32_t words[kDescriptionWords];
    for (uint32_t& word : words) word = kSentinelA;
    library.getModuleProperties()(index, reinterpret_cast<ModuleDescription*>(words));
    const std::string which = "getModuleProperties(" + std::to_string(index) + ")";
    for (size_t w : {size_t{3}, size_t{4}}) {
      if (words[w] != kSentinelA) return {false, which + " wrote word " + std::to_string(w) + ", which is the host's"};
    }
    for (size_t w = 6; w < kDescriptionWords; ++w) {
      if (words[w] != kSentinelA) return {false, which + " wrote past the record, at word " + std::to_string(w)};
    }
    if (index != SE_MODULE_INDEX) {
      for (size_t w = 0; w < 3; ++w) {
        if (words[w] != kSentinelA) return {false, which + " wrote a text word for a module it does not describe"};
      }
    }
    int32_t written;
    std::memcpy(&written, &words[5], sizeof written);
    if (words[5] == kSentinelA) return {false, which + " did not write the layer version"};
    if (index != SE_MODULE_INDEX && written != version) {
      return {false, which + " names layer version " + std::to_string(written) + ", index 0 " + std::to_string(version)};
    }
    version = index == SE_MODULE_INDEX ? written : version;
  }
  return {true, ""};
}

// The words of a pin record whose 0 means "none": a declaration that has no such text or flags
// sets nothing there, so a 0 written over the host's value clears a word that is not its own.
constexpr std::pair<int, const char*> kClearableWords[] = {
    {3, "name"}, {4, "default text"}, {5, "extra text"}, {6, "flags"}};

// A word that a declaration sets comes out the same whatever the host put there; any other word
// keeps the host's value. The reserved last word is never a declaration's.
CheckOutcome checkPinRecords(const ModuleLibrary& library) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> instance = host.create();
  if (!instance) return {false, "makeModule answered null"};
  for (int32_t d = 0; d < kMostDeclarations; ++d) {
    uint32_t a[8];
    uint32_t b[8];
    for (int w = 0; w < 8; ++w) {
      a[w] = kSentinelA;
      b[w] = kSentinelB;
    }
    const bool declaredA = instance->describePin(d, reinterpret_cast<PinDescription*>(a));
    const bool declaredB = instance->describePin(d, reinterpret_cast<PinDescription*>(b));
    const std::string which = "OP_DESCRIBE_PIN " + std::to_string(d);
    if (declaredA != declaredB) return {false, which + " answers differently for another record"};
    for (int w = 0; w < 8; ++w) {
      const bool kept = a[w] == kSentinelA && b[w] == kSentinelB;
      const bool set = a[w] == b[w];
      if (!declaredA && !kept) return {false, which + " declares nothing but wrote word " + std::to_string(w)};
      if (declaredA && !kept && !set) return {false, which + " wrote word " + std::to_string(w) + " from what the host put there"};
    }
    if (!declaredA) return {true, ""};
    if (a[7] != kSentinelA) return {false, which + " wrote the reserved word 7"};
    for (const auto& [word, field] : kClearableWords) {
      if (a[word] == 0 && b[word] == 0) {
        return {false, which + " wrote 0 over the host's " + field + " (word " + std::to_string(word) +
                           "): a declaration without one leaves the word as the host put it"};
      }
    }
  }
  return {true, ""};
}

// Every request rewrites the whole descriptor, for the instance asked.
CheckOutcome checkProcessSlotDescriptor(const ModuleLibrary& library) {
  RecordingHost host(library);
  std::unique_ptr<HostedInstance> first = host.create();
  std::unique_ptr<HostedInstance> second = host.create();
  if (!first || !second) return {false, "makeModule answered null"};
  auto* descriptor = reinterpret_cast<ProcessSlotDescriptor*>(static_cast<intptr_t>(first->dispatch(OP_PROCESS_SLOT)));
  if (descriptor == nullptr) return {true, ""};  // the descriptor is optional
  const ProcessSlotDescriptor answered = *descriptor;
  std::memset(descriptor, 0xA5, sizeof *descriptor);
  auto* again = reinterpret_cast<ProcessSlotDescriptor*>(static_cast<intptr_t>(second->dispatch(OP_PROCESS_SLOT)));
  if (again == nullptr) return {false, "OP_PROCESS_SLOT answered null for a second instance"};
  if (again->kind != answered.kind || again->slotSize != answered.slotSize || again->tag != answered.tag) {
    return {false, "a second OP_PROCESS_SLOT did not rewrite every word of the descriptor"};
  }
  if (again->slot == answered.slot) return {false, "the descriptor names the first instance's slot for the second"};
  if (again->slot->function != second->processEntry()) return {false, "the second instance's slot does not hold its processEntry"};
  return {true, ""};
}

CheckOutcome checkRecords(const ModuleLibrary& library, uint32_t) {
  for (CheckOutcome (*part)(const ModuleLibrary&) :
       {checkModuleRecord, checkDescriptions, checkPinRecords, checkProcessSlotDescriptor}) {
    const CheckOutcome outcome = part(library);
    if (!outcome.passed) return outcome;
  }
  return {true, "reserved words 0, host words kept, one layer version, descriptor refilled"};
}

}  // namespace

std::vector<ValidationCheck> recordChecks() {
  return {{"records", "reserved and host-owned words of every record left alone", checkRecords, nullptr, false}};
}

}  // namespace qvhost
