// The bounded kernels of each path, and of this processor.
#include "clipper/bounded_clip_kernels.h"

namespace clipper {

BoundedClipKernels boundedClipKernelsFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return {&boundedHeldClipBlockSse2, &boundedClipBlockSse2};
    case ClipIsa::kAvx: return {&boundedHeldClipBlockAvx, &boundedClipBlockAvx};
    case ClipIsa::kScalar: break;
  }
  return {&boundedHeldClipBlockScalar, &boundedClipBlockScalar};
}

BoundedClipKernels selectedBoundedClipKernels() noexcept {
  return boundedClipKernelsFor(clipIsaFor(readCpuFeatures()));
}

}  // namespace clipper
