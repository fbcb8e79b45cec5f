// A control port's value, sample by sample: held while the control holds, and moved along a
// straight line over a fixed number of samples when it changes, so that a jump of the control
// (the clip factor, the output level) does not click. The samples land in a buffer of one chunk
// that the ramp owns; a held value is written into it once and then reused, so a steady control
// costs nothing per block.
#pragma once

#include <cstdint>

namespace quorvantine_lv2 {

class ControlRamp {
 public:
  // Samples per chunk: run() processes a block of any length in chunks of at most this many.
  static constexpr int32_t kChunk = 256;

  // Forgets the value held: the next target is taken at once, without a ramp (a new or
  // re-activated instance starts at its control's value). rampLength is at least 1.
  void reset(int32_t rampLength) noexcept;

  // The control's value for the samples that follow, already within the range. A value other
  // than the current target starts a ramp from the value reached so far, mid-ramp included.
  // Inline for the common case, a control that holds, which run() meets every block.
  void setTarget(float target) noexcept {
    if (primed_ && target == target_) return;
    retarget(target);
  }

  // The value of each of the next `count` samples (1 <= count <= kChunk).
  const float* next(int32_t count) noexcept;

  // True while no glide runs: every sample that next() would hand out is target(), so a caller
  // may use target() for a chunk instead of calling next().
  bool holds() const noexcept { return remaining_ == 0; }
  float target() const noexcept { return target_; }
  // Samples of the glide still to come; 0 while the target is held.
  int32_t remaining() const noexcept { return remaining_; }

 private:
  void retarget(float target) noexcept;

  float values_[kChunk] = {};
  int32_t rampLength_ = 1;
  bool primed_ = false;  // false until the first target after reset()
  float target_ = 0.0f;
  float reached_ = 0.0f;  // the clip factor of the last sample handed out
  double start_ = 0.0;    // the ramp runs from start_ by step_ per sample
  double step_ = 0.0;
  int32_t done_ = 0;          // ramp samples handed out so far
  int32_t remaining_ = 0;     // ramp samples still to come; 0 while the target is held
  bool holdsTarget_ = false;  // values_ is filled with target_ throughout
};

}  // namespace quorvantine_lv2
