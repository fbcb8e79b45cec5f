#include "clipper/clip_kernels.h"
#include "clipper/clip_transfer.h"

namespace clipper {

void clipBlockScalar(const float* in, const float* clip, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float x = in[i];
    const float k = clip[i];
    out[i] = static_cast<float>(clipTransfer(x, k));
  }
}

ClipKernel selectedClipKernel() noexcept { return &clipBlockScalar; }

}  // namespace clipper
