// The soft clip's block kernel, four samples per 256-bit AVX instruction (compiled with -mavx).
#include "clipper/clip_block_loops.h"
#include "clipper/clip_kernels.h"

namespace clipper {

void clipBlockAvx(const float* in, const float* clip, float* out, int32_t count) {
  clipLoop<Lanes4>(in, clip, out, 0, count);
}

}  // namespace clipper
