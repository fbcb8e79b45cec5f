// The soft clip's block kernel at each width: the one loop of clip_block_loops.h, flattened into
// a function compiled for the width's instructions. The scalar kernel stays one sample at a time:
// the compiler's vectoriser is off for this file (CMakeLists.txt).
// The loops pass vectors only between functions that are all inlined into one kernel; the
// compiler's notes on how a call would pass them (given where it instantiates the templates, at
// the end of the file, so for the headers too) concern no call that is made.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "clipper/clip_block_loops.h"
#include "clipper/clip_kernels.h"

namespace clipper {

__attribute__((flatten)) void clipBlockScalar(const float* in, const float* clip, float* out,
                                              int32_t count) {
  clipLoop<Lanes1>(in, clip, out, 0, count);
}

__attribute__((flatten)) void clipBlockSse2(const float* in, const float* clip, float* out,
                                            int32_t count) {
  clipLoop<Lanes2>(in, clip, out, 0, count);
}

__attribute__((target("avx"), flatten)) void clipBlockAvx(const float* in, const float* clip,
                                                          float* out, int32_t count) {
  clipLoop<Lanes4>(in, clip, out, 0, count);
}

__attribute__((target("avx512f"), flatten)) void clipBlockAvx512(const float* in,
                                                                 const float* clip, float* out,
                                                                 int32_t count) {
  clipLoop<Lanes8>(in, clip, out, 0, count);
}

ClipKernel clipKernelFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return &clipBlockSse2;
    case ClipIsa::kAvx: return &clipBlockAvx;
    case ClipIsa::kAvx512: return &clipBlockAvx512;
    case ClipIsa::kScalar: break;
  }
  return &clipBlockScalar;
}

}  // namespace clipper
