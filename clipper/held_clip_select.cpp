// The held-clip-factor kernel of each path, and of this processor. Apart from clip_isa.cpp so
// that the module, which never holds its clip factor, links none of these kernels.
#include "clipper/held_clip_kernels.h"

namespace clipper {

HeldClipKernel heldClipKernelFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return &heldClipBlockSse2;
    case ClipIsa::kAvx: return &heldClipBlockAvx;
    case ClipIsa::kScalar: break;
  }
  return &heldClipBlockScalar;
}

HeldClipKernel selectedHeldClipKernel() noexcept {
  return heldClipKernelFor(clipIsaFor(readCpuFeatures()));
}

}  // namespace clipper
