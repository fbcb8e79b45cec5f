// The soft clip's block kernel, one sample at a time, in the scalar SSE2 unit.
#include "clipper/clip_block_loops.h"
#include "clipper/clip_kernels.h"

namespace clipper {

void clipBlockScalar(const float* in, const float* clip, float* out, int32_t count) {
  clipLoop<Lanes1>(in, clip, out, 0, count);
}

}  // namespace clipper
