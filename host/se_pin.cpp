#include "host/se_pin.h"

#include <cstdlib>

#include "host/se_module_base.h"

void* SEPin::operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size);
}

void SEPin::operator delete[](void* memory) noexcept { std::free(memory); }

void SEPin::init(SEModule_base* owner, int32_t pinIndex, int32_t dataType,
                 void* variableAddress) noexcept {
  module = owner;
  index = pinIndex;
  datatype = dataType;
  status = PIN_STATUS_STEADY;
  if (variableAddress != nullptr) {
    variable = variableAddress;
    storage.word = 0;
    return;
  }
  // A pin without a module variable keeps its value in its own storage, as wide as the type.
  switch (static_cast<uint32_t>(dataType)) {
    case 0:
      storage.half = 0;
      variable = &storage;
      break;
    case 4:
      storage.byte = 0;
      variable = &storage;
      break;
    case PIN_TYPE_AUDIO:
      // Asked once: the host keeps this buffer for the pin's lifetime.
      storage.buffer = reinterpret_cast<float*>(
          static_cast<intptr_t>(owner->hostCall(HOST_PIN_BUFFER, pinIndex, 0, nullptr, 0.0f)));
      variable = &storage;
      break;
    case 6:
    case 8:
      storage.word = 0;
      variable = &storage;
      break;
    default:  // 1, 2, 3, 7 and every unknown type carry no value of their own
      variable = nullptr;
      break;
  }
}

void SEPin::deliverStatus(int32_t newStatus) noexcept {
  status = newStatus;
  module->onPinStatusChanged(this);
  if (newStatus == PIN_STATUS_ONE_CHANGE) status = PIN_STATUS_STEADY;
}

int32_t SEPin::sendStatus(int32_t clock, int32_t reportedStatus) noexcept {
  return module->hostCall(HOST_PIN_STATUS, index, reportedStatus,
                          reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
}

float SEPin::currentValue() noexcept {
  const int32_t blockStart = module->hostCall(HOST_PIN_BLOCK_START, index, 0, nullptr, 0.0f);
  const int32_t clock = module->sampleClock();
  const float* buffer = *static_cast<float* const*>(variable);
  // The position wraps as a 32-bit difference would, without signed overflow.
  const auto position = static_cast<int32_t>(static_cast<uint32_t>(clock) -
                                             static_cast<uint32_t>(blockStart));
  return buffer[position];
}
