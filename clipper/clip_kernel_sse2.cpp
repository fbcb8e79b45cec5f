// The soft clip's block kernel, two samples per packed SSE2 instruction.
#include "clipper/clip_block_loops.h"
#include "clipper/clip_kernels.h"

namespace clipper {

void clipBlockSse2(const float* in, const float* clip, float* out, int32_t count) {
  clipLoop<Lanes2>(in, clip, out, 0, count);
}

}  // namespace clipper
