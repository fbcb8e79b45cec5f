// The soft clipper that this library makes: three audio pins, "Input", "Clipfactor" and
// "Output", and two process functions that compute the same clip: processStreaming, and
// processStatic, which also counts down to a sleep request while no input streams (static mode).
// Declared here; the declaration and pins are in module_declaration.cpp, the process functions in
// module_process.cpp, the reaction to status events in module_status.cpp.
#pragma once

#include <cstdint>

#include "host/se_module_base.h"

class Module final : public SEModule_base {
 public:
  // Host pin indexes, which for this module are also the declaration indexes.
  static constexpr int32_t kInputPin = 0;
  static constexpr int32_t kClipPin = 1;
  static constexpr int32_t kOutputPin = 2;

  Module(HostCallback hostCallback, void* hostHandle) noexcept;

  // Fills name, id and about of a module description; needs no instance.
  static bool describeModule(ModuleDescription* description) noexcept;

  bool describePin(int32_t index, PinDescription* description) noexcept override;
  void onOpen() noexcept override;
  void onPinStatusChanged(SEPin* pin) noexcept override;

  // Process functions: the record's processEntry holds one of them, called by the host directly.
  static void SE_CALL processStreaming(void* instance, int32_t bufferOffset, int32_t sampleFrames);
  static void SE_CALL processStatic(void* instance, int32_t bufferOffset, int32_t sampleFrames);

 private:
  void clipBlock(int32_t bufferOffset, int32_t sampleFrames) const noexcept;

  // Written by the host through the addresses that the pin declarations hand out.
  float* inputBuffer;
  float* clipBuffer;
  float* outputBuffer;
  // Samples still to process in static mode before asking to sleep.
  int32_t staticCountdown;
};
