// Module's reaction to a pin status change: pass the stream status on to "Output" and choose
// between the two process functions: processStreaming, and processStatic, which counts down to
// a sleep request.
#include "entry/module.h"

namespace {

bool isStreaming(int32_t status) { return status >= PIN_STATUS_STREAMING; }

}  // namespace

void Module::onPinStatusChanged(SEPin*) noexcept {
  // Whichever pin changed, the evaluation starts from the status of "Input". A host that gave
  // the instance no input pin gets no evaluation at all.
  SEPin* input = getPin(kInputPin);
  if (input == nullptr) return;
  int32_t status = input->status;

  // A streaming clip factor changes the output from sample to sample whatever the input does:
  // the instance keeps streaming, never asks to sleep, and reports a streaming "Output". The
  // input's sample cannot change that outcome, so it is not read.
  const SEPin* clip = getPin(kClipPin);
  if (clip != nullptr && isStreaming(clip->status) && !isStreaming(status)) {
    status = PIN_STATUS_STREAMING;
  }

  // A steady input at exactly zero (either sign) is passed on as one change.
  if (!isStreaming(status) && input->currentValue() == 0.0f) status = PIN_STATUS_ONE_CHANGE;

  const int32_t clock = sampleClock();
  // With fewer host pins than declarations there is no "Output" to report to.
  if (SEPin* output = getPin(kOutputPin)) output->sendStatus(clock, status);

  if (isStreaming(status)) {
    setProcessFunction(&Module::processStreaming, 0);
  } else {
    staticCountdown = currentBlockSize();
    setProcessFunction(&Module::processStatic, 0);
  }
}
