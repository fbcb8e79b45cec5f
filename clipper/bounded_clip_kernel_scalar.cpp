// The bounded kernels, one sample at a time, in the scalar SSE2 unit.
#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_block_loops.h"

namespace clipper {

void boundedHeldClipBlockScalar(const float* in, float clip, double level, float* out,
                                int32_t count) {
  boundedHeldBlock<Lanes1>(in, clip, level, out, count);
}

void boundedClipBlockScalar(const float* in, const float* clip, double level, float* out,
                            int32_t count) {
  boundedBlock<Lanes1>(in, clip, level, out, count);
}

}  // namespace clipper
