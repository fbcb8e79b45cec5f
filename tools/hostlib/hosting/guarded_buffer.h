// A host-owned sample buffer with guard samples on both sides, so that a write outside the block
// shows. The guards and, unless the caller fills it, the block hold a sentinel NaN.
#pragma once

#include <cstdint>
#include <vector>

namespace qvhost {

class GuardedBuffer {
 public:
  static constexpr int32_t kGuard = 64;
  explicit GuardedBuffer(int32_t frames);
  float* data() { return storage_.data() + kGuard; }
  const float* data() const { return storage_.data() + kGuard; }
  int32_t frames() const { return frames_; }
  void fill(float value);
  bool guardsIntact() const;
  static float sentinel();
  static bool isSentinel(float value);

 private:
  int32_t frames_;
  std::vector<float> storage_;
};

}  // namespace qvhost
