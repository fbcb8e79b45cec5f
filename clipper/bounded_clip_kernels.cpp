// The bounded kernels at each width: the loops of clip_block_loops.h, flattened into functions
// compiled for the width's instructions. The scalar kernels stay one sample at a time: the
// compiler's vectoriser is off for this file (CMakeLists.txt).
// The loops pass vectors only between functions that are all inlined into one kernel; the
// compiler's notes on how a call would pass them (given where it instantiates the templates, at
// the end of the file, so for the headers too) concern no call that is made.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "clipper/bounded_clip_kernels.h"
#include "clipper/clip_block_loops.h"

namespace clipper {

__attribute__((flatten)) void boundedHeldClipBlockScalar(const float* in, float clip,
                                                         double level, float* out,
                                                         int32_t count) {
  boundedHeldBlock<Lanes1>(in, clip, level, out, count);
}

__attribute__((flatten)) void boundedHeldClipBlockSse2(const float* in, float clip, double level,
                                                       float* out, int32_t count) {
  boundedHeldBlock<Lanes2>(in, clip, level, out, count);
}

__attribute__((target("avx"), flatten)) void boundedHeldClipBlockAvx(const float* in, float clip,
                                                                     double level, float* out,
                                                                     int32_t count) {
  boundedHeldBlock<Lanes4>(in, clip, level, out, count);
}

__attribute__((target("avx512f"), flatten)) void boundedHeldClipBlockAvx512(
    const float* in, float clip, double level, float* out, int32_t count) {
  boundedHeldBlock<Lanes8>(in, clip, level, out, count);
}

__attribute__((flatten)) void boundedClipBlockScalar(const float* in, const float* clip,
                                                     double level, float* out, int32_t count) {
  boundedBlock<Lanes1>(in, clip, level, out, count);
}

__attribute__((flatten)) void boundedClipBlockSse2(const float* in, const float* clip,
                                                   double level, float* out, int32_t count) {
  boundedBlock<Lanes2>(in, clip, level, out, count);
}

__attribute__((target("avx"), flatten)) void boundedClipBlockAvx(const float* in,
                                                                 const float* clip, double level,
                                                                 float* out, int32_t count) {
  boundedBlock<Lanes4>(in, clip, level, out, count);
}

__attribute__((target("avx512f"), flatten)) void boundedClipBlockAvx512(
    const float* in, const float* clip, double level, float* out, int32_t count) {
  boundedBlock<Lanes8>(in, clip, level, out, count);
}

BoundedClipKernels boundedClipKernelsFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return {&boundedHeldClipBlockSse2, &boundedClipBlockSse2};
    case ClipIsa::kAvx: return {&boundedHeldClipBlockAvx, &boundedClipBlockAvx};
    case ClipIsa::kAvx512: return {&boundedHeldClipBlockAvx512, &boundedClipBlockAvx512};
    case ClipIsa::kScalar: break;
  }
  return {&boundedHeldClipBlockScalar, &boundedClipBlockScalar};
}

}  // namespace clipper
