// The soft clip's kernel of each width.
#include "clipper/clip_kernels.h"

namespace clipper {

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
