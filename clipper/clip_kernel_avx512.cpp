// The soft clip's block kernel, eight samples per AVX-512F instruction (compiled with -mavx512f).
#include "clipper/clip_block_loops.h"
#include "clipper/clip_kernels.h"

namespace clipper {

void clipBlockAvx512(const float* in, const float* clip, float* out, int32_t count) {
  clipLoop<Lanes8>(in, clip, out, 0, count);
}

}  // namespace clipper
