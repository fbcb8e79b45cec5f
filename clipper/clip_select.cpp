// The kernel that process calls use. Test-only builds of the module define QV_CLIP_FIXED_ISA (a
// ClipIsa enumerator name) to run that width wherever the processor has it, and the widest it
// has below it elsewhere, so that the test suites reach every width through the real exports;
// the shipped module measures.
#include <atomic>

#include "clipper/clip_kernels.h"
#include "clipper/width_choice.h"

namespace clipper {

namespace {

// Constant-initialised, so loading the library runs no constructor. Instances opened at once on
// different threads may both measure; each stores a kernel that stores the same bits, and a
// relaxed atomic access is a plain load or store on this processor.
std::atomic<ClipKernel> chosenKernel{nullptr};

#ifndef QV_CLIP_FIXED_ISA
void probeStreaming(ClipIsa isa, const ProbeMaterial& material) {
  clipKernelFor(isa)(material.in, material.clip, material.out, material.count);
}
#endif

ClipIsa widthToRun() noexcept {
  const ClipIsa widest = clipIsaFor(readCpuFeatures());
#ifdef QV_CLIP_FIXED_ISA
  constexpr ClipIsa kFixed = ClipIsa::QV_CLIP_FIXED_ISA;
  return static_cast<int32_t>(kFixed) < static_cast<int32_t>(widest) ? kFixed : widest;
#else
  return measureFastestWidth(widest, &probeStreaming);
#endif
}

}  // namespace

void chooseClipKernel() noexcept {
  if (chosenKernel.load(std::memory_order_relaxed) == nullptr) {
    chosenKernel.store(clipKernelFor(widthToRun()), std::memory_order_relaxed);
  }
}

ClipKernel selectedClipKernel() noexcept {
  ClipKernel kernel = chosenKernel.load(std::memory_order_relaxed);
  if (kernel == nullptr) {
    chooseClipKernel();
    kernel = chosenKernel.load(std::memory_order_relaxed);
  }
  return kernel;
}

}  // namespace clipper
