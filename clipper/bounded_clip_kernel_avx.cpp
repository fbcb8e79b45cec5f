// The bounded kernels, four samples per 256-bit AVX instruction (compiled with -mavx).
#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_block_loops.h"

namespace clipper {

void boundedHeldClipBlockAvx(const float* in, float clip, double level, float* out,
                             int32_t count) {
  boundedHeldBlock<Lanes4>(in, clip, level, out, count);
}

void boundedClipBlockAvx(const float* in, const float* clip, double level, float* out,
                         int32_t count) {
  boundedBlock<Lanes4>(in, clip, level, out, count);
}

}  // namespace clipper
