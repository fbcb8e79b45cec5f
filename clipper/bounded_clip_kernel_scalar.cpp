// The bounded kernels one sample at a time.
#include "clipper/bounded_clip_kernels.h"
#include "clipper/bounded_clip_sample.h"

namespace clipper {

// Does not clamp clip: the caller must pass it already within the range.
void boundedHeldClipBlockScalar(const float* in, float clip, double level, float* out,
                                int32_t count) {
  const HeldClipFactor scaled = holdScaledClipFactor(clip, level);
  for (int32_t i = 0; i < count; ++i) out[i] = boundedHeldClipSample(in[i], scaled);
}

// Clamps and prepares the factor anew for each sample, then takes the same final step as the held
// kernel.
void boundedClipBlockScalar(const float* in, const float* clip, double level, float* out,
                            int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = boundedClipSample(in[i], clip[i], level);
}

}  // namespace clipper
