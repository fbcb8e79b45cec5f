// The one-sample-at-a-time kernel: the reference shape of every other path.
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

}  // namespace clipper
