// The base of every processing object handed to the host: it owns the record that the host holds,
// turns the host's calls on it into virtual operations, is the one path back to the host, and owns
// the pin objects. A module overrides only what it needs; every default does nothing, answers
// false or answers a stored value. No exception leaves any of these operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "host/se_boundary.h"
#include "host/se_pin.h"

class SEModule_base {
 public:
  SEModule_base(HostCallback hostCallback, void* hostHandle) noexcept;
  // Destroys the pins from the last to the first and releases their array. No host call.
  virtual ~SEModule_base();
  SEModule_base(const SEModule_base&) = delete;
  SEModule_base& operator=(const SEModule_base&) = delete;

  // Instances come from the C heap: a failure is a null answer, and the language runtime's
  // exception machinery stays out of the library.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory) noexcept;

  // ---- Overridable operations, in the order of their slots ----
  virtual void onPinStatusChanged(SEPin* pin) noexcept;
  // Status events go to their pin; type-2 events to onEventType2; every other type is ignored.
  virtual void handleEvent(const HostEvent* event) noexcept;
  // The host's operations by opcode; every code without an action answers 0.
  virtual int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                           float opt) noexcept;
  // Asks the host for its pin count, creates the pins and binds them to the declarations.
  virtual void onOpen() noexcept;
  virtual void onClose() noexcept;
  virtual void updateSampleRate(float rate) noexcept;
  virtual void updateBlockSize(int32_t size) noexcept;
  virtual float currentSampleRate() const noexcept;
  virtual int32_t currentBlockSize() const noexcept;
  // Describes declaration `index`; answers false, writing nothing, past the last one.
  virtual bool describePin(int32_t index, PinDescription* description) noexcept;
  virtual void onHook8() noexcept;
  virtual void onHook8Index(int32_t index) noexcept;
  virtual void onEventType2(int32_t timeStamp, int32_t valueA, int32_t valueB) noexcept;
  virtual void onHook12(int32_t value, int32_t index, void* ptr) noexcept;

  // ---- The one path to the host ----
  // Calls the host with this instance's record; answers 0 and calls nothing without a callback.
  int32_t hostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) noexcept;
  int32_t sampleClock() noexcept;
  // Installs a process function and tells the host, unless the pair is already installed.
  void setProcessFunction(ProcessFunction function, int32_t adjust) noexcept;

  // The bound pin at a host pin index; null for an index outside the pins that this open created,
  // before the first open, after an open that failed, and for a pin that no declaration bound.
  SEPin* getPin(int32_t index) noexcept;

  HostModuleRecord* hostRecord() noexcept { return &record; }

  // The function installed at construction: it writes nothing.
  static void SE_CALL processNothing(void* instance, int32_t bufferOffset, int32_t sampleFrames);

 protected:
  // The work of the default onOpen. Answers false when the host asked for more pins than memory
  // allows; the instance then has no pins (any earlier ones are gone) and stays usable and
  // closable: events find no pin, and dispatch and close work as before.
  bool openPins() noexcept;

 private:
  static int32_t SE_CALL dispatchEntry(HostModuleRecord* hostRecord, int32_t opcode,
                                       int32_t index, int32_t value, void* ptr, float opt);
  static void SE_CALL eventEntry(void* instance, const HostEvent* event);
  void destroyPins() noexcept;

  HostCallback callback;  // may be null: every host call then answers 0
  HostModuleRecord record;
  float sampleRate;
  int32_t blockSize;
  SEPin* pins;  // array from new[], which keeps its own count for delete[]
  ProcessSlot processSlot;
  // Bounds for event pin indexes and getPin(), so that a host's stray index touches nothing.
  int32_t pinCount;
};
