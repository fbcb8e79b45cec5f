// The bounded kernels, two samples per packed SSE2 instruction.
#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_block_loops.h"

namespace clipper {

void boundedHeldClipBlockSse2(const float* in, float clip, double level, float* out,
                              int32_t count) {
  boundedHeldBlock<Lanes2>(in, clip, level, out, count);
}

void boundedClipBlockSse2(const float* in, const float* clip, double level, float* out,
                          int32_t count) {
  boundedBlock<Lanes2>(in, clip, level, out, count);
}

}  // namespace clipper
