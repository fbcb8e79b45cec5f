// The bounded kernels of each width.
#include "clipper/bounded_clip_kernels.h"

namespace clipper {

// Does not check the processor: the caller must pass a width that it runs.
BoundedClipKernels boundedClipKernelsFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return {&boundedHeldClipBlockSse2, &boundedClipBlockSse2};
    case ClipIsa::kAvx: return {&boundedHeldClipBlockAvx, &boundedClipBlockAvx};
    case ClipIsa::kAvx512: return {&boundedHeldClipBlockAvx512, &boundedClipBlockAvx512};
    case ClipIsa::kScalar: break;
  }
  // Also reached by a value that names no width, so both pointers are always set.
  return {&boundedHeldClipBlockScalar, &boundedClipBlockScalar};
}

}  // namespace clipper
