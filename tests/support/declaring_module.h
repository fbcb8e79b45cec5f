// A module of the tests' own, built on the layer itself (suites that use it link qv_layer): it
// declares whatever pins a test gives it and records what the layer does with them. Module sets
// no pin flags and overrides neither onEventType2 nor the pin count, so the binding walk and the
// delivery of events are shown through this module instead; it is hosted by the recording host
// like the real one, so its host calls are logged and answered the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

#include "host/se_module_base.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace qvtest {

class DeclaringModule final : public SEModule_base {
 public:
  struct Notification {
    int32_t pinIndex;               // of the pin handed to onPinStatusChanged
    std::vector<int32_t> statuses;  // of pins 0 to watchedPins - 1 then; kUnbound for none

    bool operator==(const Notification& other) const {
      return pinIndex == other.pinIndex && statuses == other.statuses;
    }
    friend std::ostream& operator<<(std::ostream& out, const Notification& n) {
      out << "pin " << n.pinIndex << " notified, statuses";
      for (const int32_t status : n.statuses) out << " " << status;
      return out;
    }
  };
  struct Type2Event {
    int32_t timeStamp;
    int32_t valueA;
    int32_t valueB;
  };
  static constexpr int32_t kUnbound = -99;

  DeclaringModule(HostCallback hostCallback, std::vector<PinDescription> pinDeclarations)
      : SEModule_base(hostCallback, nullptr), declarations(std::move(pinDeclarations)) {}

  // A new instance declaring `pinDeclarations`, hosted by `host`; with `withCallback` false the
  // instance has no HostCallback (the host still closes it).
  static std::unique_ptr<qvhost::HostedInstance> make(qvhost::RecordingHost& host,
                                                      std::vector<PinDescription> pinDeclarations,
                                                      bool withCallback = true) {
    auto* module = new (std::nothrow) DeclaringModule(
        withCallback ? &qvhost::RecordingHost::callback : nullptr, std::move(pinDeclarations));
    return host.adopt(module->hostRecord());
  }
  static DeclaringModule& of(const qvhost::HostedInstance& instance) {
    return *static_cast<DeclaringModule*>(static_cast<SEModule_base*>(instance.object()));
  }

  bool describePin(int32_t index, PinDescription* description) noexcept override {
    describeCalls.push_back(index);
    if (index < 0 || index >= static_cast<int32_t>(declarations.size())) return false;
    *description = declarations[static_cast<size_t>(index)];
    return true;
  }
  void onPinStatusChanged(SEPin* pin) noexcept override {
    Notification seen{pin->index, {}};
    for (int32_t i = 0; i < watchedPins; ++i) {
      const SEPin* watched = getPin(i);
      seen.statuses.push_back(watched != nullptr ? watched->status : kUnbound);
    }
    notifications.push_back(seen);
  }
  void onEventType2(int32_t timeStamp, int32_t valueA, int32_t valueB) noexcept override {
    type2Events.push_back({timeStamp, valueA, valueB});
  }

  std::vector<PinDescription> declarations;
  std::vector<int32_t> describeCalls;
  std::vector<Notification> notifications;
  std::vector<Type2Event> type2Events;
  int32_t watchedPins = 3;
};

// A declaration with the words that the layer reads; the rest stay zero.
inline PinDescription declaration(int32_t datatype, void* variableAddress = nullptr,
                                  int32_t flags = 0) {
  PinDescription description{};
  description.datatype = datatype;
  description.variableAddress = variableAddress;
  description.flags = flags;
  return description;
}

}  // namespace qvtest
