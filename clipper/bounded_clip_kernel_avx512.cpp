// The bounded kernels, eight samples per AVX-512F instruction (compiled with -mavx512f).
#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_block_loops.h"

namespace clipper {

void boundedHeldClipBlockAvx512(const float* in, float clip, double level, float* out,
                                int32_t count) {
  boundedHeldBlock<Lanes8>(in, clip, level, out, count);
}

void boundedClipBlockAvx512(const float* in, const float* clip, double level, float* out,
                            int32_t count) {
  boundedBlock<Lanes8>(in, clip, level, out, count);
}

}  // namespace clipper
