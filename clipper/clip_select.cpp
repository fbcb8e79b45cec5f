// The kernel that process calls use. Test-only builds of the module define QV_CLIP_ISA_CEILING
// (a ClipIsa enumerator name) to run a narrower path than the processor allows, so that the test
// suites reach every path through the real exports; the shipped module has no ceiling.
#include <atomic>

#include "clipper/clip_kernels.h"

#ifndef QV_CLIP_ISA_CEILING
#define QV_CLIP_ISA_CEILING kAvx
#endif

namespace clipper {

namespace {

constexpr ClipIsa kCeiling = ClipIsa::QV_CLIP_ISA_CEILING;

// Constant-initialised, so loading the library runs no constructor. Instances on different
// threads may race to fill it; they store the same value, and a relaxed atomic access is a
// plain load or store on this processor.
std::atomic<ClipKernel> chosenKernel{nullptr};

ClipKernel chooseKernel() noexcept {
  ClipIsa isa = clipIsaFor(readCpuFeatures());
  if (static_cast<int32_t>(isa) > static_cast<int32_t>(kCeiling)) isa = kCeiling;
  return clipKernelFor(isa);
}

}  // namespace

ClipKernel selectedClipKernel() noexcept {
  ClipKernel kernel = chosenKernel.load(std::memory_order_relaxed);
  if (kernel == nullptr) {
    kernel = chooseKernel();
    chosenKernel.store(kernel, std::memory_order_relaxed);
  }
  return kernel;
}

}  // namespace clipper
