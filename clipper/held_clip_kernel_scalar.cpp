// The held-clip-factor kernel one sample at a time.
#include "clipper/clip_transfer.h"
#include "clipper/held_clip_kernels.h"

namespace clipper {

void heldClipBlockScalar(const float* in, float clip, float* out, int32_t count) {
  const HeldClipFactor held = holdClipFactor(clip);
  for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(heldClipTransfer(in[i], held));
}

}  // namespace clipper
