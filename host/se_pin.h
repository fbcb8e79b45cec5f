// One pin object per host pin: binding to a declaration, stream status, current sample, status
// report. Owned by its SEModule_base, which creates the array at open and destroys it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "host/se_boundary.h"

class SEModule_base;

class SEPin {
 public:
  // A pin is defined only once init() has bound it. Until then it has no owner, which is how the
  // layer tells an unbound pin (a host pin that no declaration reached) from a bound one.
  SEPin() noexcept : module(nullptr) {}
  virtual ~SEPin() = default;
  SEPin(const SEPin&) = delete;
  SEPin& operator=(const SEPin&) = delete;

  // Pin arrays come from the C heap; a failure is a null answer (see SEModule_base).
  static void* operator new[](std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete[](void* memory) noexcept;

  bool bound() const noexcept { return module != nullptr; }

  // Binds the pin to a declaration; a null variableAddress gives the pin a value of its own,
  // chosen by data type. Called only while the pins are opened.
  void init(SEModule_base* owner, int32_t pinIndex, int32_t dataType,
            void* variableAddress) noexcept;
  // Stores a status from the host and notifies the owner; a one-change status decays to steady
  // once the notification has returned.
  void deliverStatus(int32_t newStatus) noexcept;
  // One HOST_PIN_STATUS report for this pin; its own status stays as it is.
  int32_t sendStatus(int32_t clock, int32_t reportedStatus) noexcept;
  // The sample of an audio pin at the host's current sample clock. Asks the host for the block
  // start and the clock on every call: nothing is cached.
  float currentValue() noexcept;

  // The fields, in order. Read directly by the owning module; written only by the layer.
  void* variable;         // the declared member, &storage, or null
  SEModule_base* module;  // not owned
  int32_t index;          // position in the owner's pin array and the index in host calls
  int32_t status;         // a PIN_STATUS_* value, or whatever the host sent
  int32_t datatype;
  union {
    uint8_t byte;
    uint16_t half;
    uint32_t word;
    float* buffer;
  } storage;
};
