/*
 * Turns control targets into chunks of samples: retarget() sets up a line from the last sample
 * handed out, and next() walks it, then serves a constant buffer.
 */
#include "lv2/control_ramp.h"

namespace quorvantine_lv2 {

void ControlRamp::reset(int32_t rampLength) noexcept {
  rampLength_ = rampLength < 1 ? 1 : rampLength;
  primed_ = false;
  remaining_ = 0;
  holdsTarget_ = false;
}

void ControlRamp::retarget(float target) noexcept {
  if (!primed_) {
    primed_ = true;
    target_ = target;
    reached_ = target;
    remaining_ = 0;
    holdsTarget_ = false;
    return;
  }
  if (target == target_) return;
  target_ = target;
  start_ = reached_;
  // With rampLength_ 4, a move from 0 to 1 yields 0.25, 0.5, 0.75, 1.
  step_ = (static_cast<double>(target) - start_) / rampLength_;
  done_ = 0;
  remaining_ = rampLength_;
  holdsTarget_ = false;
}

const float* ControlRamp::next(int32_t count) noexcept {
  if (remaining_ == 0) {
    if (!holdsTarget_) {
      // Fills the whole chunk, not just count, as a later call may ask for more.
      for (float& value : values_) value = target_;
      holdsTarget_ = true;
    }
    reached_ = target_;
    return values_;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (remaining_ > 1) {
      ++done_;
      --remaining_;
      // Computed from start_ each time, so rounding errors do not add up.
      values_[i] = static_cast<float>(start_ + step_ * done_);
    } else {
      // The ramp's last sample is the target itself, not the line's rounding of it.
      remaining_ = 0;
      values_[i] = target_;
    }
  }
  reached_ = values_[count - 1];
  return values_;
}

}  // namespace quorvantine_lv2
