#include "host/se_module_base.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr float kDefaultSampleRate = 44100.0f;
constexpr int32_t kDefaultBlockSize = 1024;

// An array beyond PTRDIFF_MAX bytes cannot be indexed safely, and asking for one only hands the
// allocator a wrapped or saturated size: such a pin count fails here like an allocation that the
// heap refuses. The margin leaves room for the element count that new[] keeps with the array.
constexpr std::size_t kMostPins = PTRDIFF_MAX / sizeof(SEPin) - 1;

// The one area that OP_PROCESS_SLOT answers, shared by all instances. Zero-initialised data, so
// that loading the library runs no constructor.
ProcessSlotDescriptor processSlotDescriptor;

}  // namespace

void* SEModule_base::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size);
}

void SEModule_base::operator delete(void* memory) noexcept { std::free(memory); }

SEModule_base::SEModule_base(HostCallback hostCallback, void* hostHandle) noexcept
    : callback(hostCallback),
      sampleRate(kDefaultSampleRate),
      blockSize(kDefaultBlockSize),
      pins(nullptr),
      processSlot{&SEModule_base::processNothing, 0},
      pinCount(0) {
  std::memset(&record, 0, sizeof record);
  record.magic = HOST_MODULE_RECORD_MAGIC;
  record.recordVersion = HOST_MODULE_RECORD_VERSION;
  record.hostHandle = hostHandle;
  record.object = this;
  record.dispatchEntry = &SEModule_base::dispatchEntry;
  record.processEntry = &SEModule_base::processNothing;
  record.eventEntry = &SEModule_base::eventEntry;
}

SEModule_base::~SEModule_base() { destroyPins(); }

void SEModule_base::destroyPins() noexcept {
  // delete[] destroys the elements from the last to the first, using the count kept with them.
  delete[] pins;
  pins = nullptr;
  pinCount = 0;
}

int32_t SE_CALL SEModule_base::dispatchEntry(HostModuleRecord* hostRecord, int32_t opcode,
                                             int32_t index, int32_t value, void* ptr, float opt) {
  return static_cast<SEModule_base*>(hostRecord->object)->dispatch(opcode, index, value, ptr, opt);
}

void SE_CALL SEModule_base::eventEntry(void* instance, const HostEvent* event) {
  static_cast<SEModule_base*>(instance)->handleEvent(event);
}

void SE_CALL SEModule_base::processNothing(void*, int32_t, int32_t) {}

int32_t SEModule_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) noexcept {
  switch (static_cast<uint32_t>(opcode)) {
    case OP_OPEN:
      onOpen();
      return 0;
    case OP_CLOSE:
      onClose();
      delete this;  // nothing of the instance is touched after this
      return 1;
    case OP_SAMPLE_RATE:
      updateSampleRate(opt);
      return 0;
    case OP_BLOCK_SIZE:
      updateBlockSize(value);
      return 0;
    case OP_DESCRIBE_PIN:
      return describePin(index, static_cast<PinDescription*>(ptr)) ? 1 : 0;
    case OP_HOOK_8:
      onHook8();
      if (index > 0) onHook8Index(index);
      return 0;
    case OP_HOOK_12:
      onHook12(value, index, ptr);
      return 0;
    case OP_PROCESS_SLOT:
      processSlotDescriptor.kind = PROCESS_SLOT_DESCRIPTOR_KIND;
      processSlotDescriptor.slotSize = static_cast<int32_t>(sizeof(ProcessSlot));
      processSlotDescriptor.slot = &processSlot;
      processSlotDescriptor.tag = PROCESS_SLOT_DESCRIPTOR_TAG;
      return static_cast<int32_t>(reinterpret_cast<intptr_t>(&processSlotDescriptor));
    default:
      return 0;
  }
}

int32_t SEModule_base::hostCall(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) noexcept {
  if (callback == nullptr) return 0;
  return callback(&record, opcode, index, value, ptr, opt);
}

int32_t SEModule_base::sampleClock() noexcept {
  return hostCall(HOST_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
}

void SEModule_base::setProcessFunction(ProcessFunction function, int32_t adjust) noexcept {
  const bool unchanged = function == processSlot.function &&
                         (adjust == processSlot.adjust || processSlot.function == nullptr);
  if (unchanged) return;
  processSlot.function = function;
  processSlot.adjust = adjust;
  record.processEntry = function;
  if (callback != nullptr) callback(&record, HOST_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
}

SEPin* SEModule_base::getPin(int32_t index) noexcept {
  if (pins == nullptr || index < 0 || index >= pinCount) return nullptr;
  // A host pin that no declaration reached holds nothing usable.
  return pins[index].bound() ? &pins[index] : nullptr;
}

void SEModule_base::handleEvent(const HostEvent* event) noexcept {
  switch (event->type) {
    case EVENT_PIN_STATUS:
      // A stray pin index, an unbound pin, or an event before the pins exist: no pin to go to.
      if (SEPin* pin = getPin(event->valueC)) pin->deliverStatus(event->valueA);
      break;
    case EVENT_TYPE_2:
      onEventType2(event->timeStamp, event->valueA,
                   static_cast<int16_t>(static_cast<uint32_t>(event->valueB) & 0xFFFFu));
      break;
    default:
      break;
  }
}

void SEModule_base::onOpen() noexcept { openPins(); }

bool SEModule_base::openPins() noexcept {
  const int32_t count = hostCall(HOST_PIN_COUNT, 0, 0, nullptr, 0.0f);
  if (count > 0) {
    // A repeated open replaces the pins rather than leaking them.
    destroyPins();
    if (static_cast<uint32_t>(count) > kMostPins) return false;
    pins = new (std::nothrow) SEPin[static_cast<uint32_t>(count)];
    if (pins == nullptr) return false;
    pinCount = count;
  }

  PinDescription description;
  int32_t pinIndex = 0;
  int32_t declaration = 0;
  for (;;) {
    std::memset(&description, 0, sizeof description);
    if (!describePin(declaration, &description)) break;
    if (pinIndex >= count) break;  // this declaration stays unprocessed
    if (pinDeclarationHasObject(&description)) {
      pins[pinIndex].init(this, pinIndex, description.datatype, description.variableAddress);
      ++pinIndex;
    }
    ++declaration;
  }
  if (declaration == 0) return true;

  // Surplus host pins repeat the last declaration processed, when it asks for that.
  std::memset(&description, 0, sizeof description);
  describePin(declaration - 1, &description);
  if (!pinDeclarationHasObject(&description) || (description.flags & PIN_FLAG_REPEATS) == 0) {
    return true;
  }
  for (; pinIndex < count; ++pinIndex) {
    pins[pinIndex].init(this, pinIndex, description.datatype, nullptr);
  }
  return true;
}

void SEModule_base::onPinStatusChanged(SEPin*) noexcept {}
void SEModule_base::onClose() noexcept {}
void SEModule_base::updateSampleRate(float rate) noexcept { sampleRate = rate; }
void SEModule_base::updateBlockSize(int32_t size) noexcept { blockSize = size; }
float SEModule_base::currentSampleRate() const noexcept { return sampleRate; }
int32_t SEModule_base::currentBlockSize() const noexcept { return blockSize; }
bool SEModule_base::describePin(int32_t, PinDescription*) noexcept { return false; }
void SEModule_base::onHook8() noexcept {}
void SEModule_base::onHook8Index(int32_t) noexcept {}
void SEModule_base::onEventType2(int32_t, int32_t, int32_t) noexcept {}
void SEModule_base::onHook12(int32_t, int32_t, void*) noexcept {}
