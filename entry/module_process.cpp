// Module's process functions, which run the clipper's chosen kernel over a block, and the open
// that installs the streaming one.
#include <climits>

#include "clipper/clip_kernels.h"
#include "entry/module.h"

void Module::clipBlock(int32_t bufferOffset, int32_t sampleFrames) const noexcept {
  if (sampleFrames <= 0) return;
  // The buffer members are read once per call: an address the host writes between two calls
  // takes effect with the next one.
  clipper::selectedClipKernel()(inputBuffer + bufferOffset, clipBuffer + bufferOffset,
                                outputBuffer + bufferOffset, sampleFrames);
}

void SE_CALL Module::processStreaming(void* instance, int32_t bufferOffset, int32_t sampleFrames) {
  static_cast<Module*>(static_cast<SEModule_base*>(instance))->clipBlock(bufferOffset, sampleFrames);
}

void SE_CALL Module::processStatic(void* instance, int32_t bufferOffset, int32_t sampleFrames) {
  Module* module = static_cast<Module*>(static_cast<SEModule_base*>(instance));
  module->clipBlock(bufferOffset, sampleFrames);
  // A host that keeps calling after the sleep request keeps the countdown falling; it stops at
  // the 32-bit limits instead of wrapping, so the requests go on.
  int64_t remaining = static_cast<int64_t>(module->staticCountdown) - sampleFrames;
  if (remaining < INT32_MIN) remaining = INT32_MIN;
  if (remaining > INT32_MAX) remaining = INT32_MAX;
  module->staticCountdown = static_cast<int32_t>(remaining);
  if (module->staticCountdown <= 0) module->hostCall(HOST_SLEEP, 0, 0, nullptr, 0.0f);
}

void Module::onOpen() noexcept {
  // Without its pins the instance stays as it was constructed: processNothing, no notice.
  if (!openPins()) return;
  // The kernel's width is measured once per process, at the first open, so that no process
  // call ever waits for it.
  clipper::chooseClipKernel();
  setProcessFunction(&Module::processStreaming, 0);
}
