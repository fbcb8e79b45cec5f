// The bounded kernels of the width measured fastest on this processor, chosen at the first call
// in the process (the LV2 plug-in's first instantiation).
#include <atomic>

#include "clipper/bounded_clip_kernels.h"
#include "clipper/width_choice.h"

namespace clipper {

namespace {

constexpr int32_t kNotChosen = -1;
// As in clip_select.cpp: two first instantiations at once may both measure, and either answer
// stores the same bits.
std::atomic<int32_t> chosenIsa{kNotChosen};

// Both kernels, as a plug-in uses them: the clip factor held, and a clip factor a sample.
void probeBounded(ClipIsa isa, const ProbeMaterial& material) {
  const BoundedClipKernels kernels = boundedClipKernelsFor(isa);
  kernels.held(material.in, material.clip[0], 1.0, material.out, material.count);
  kernels.perSample(material.in, material.clip, 1.0, material.out, material.count);
}

}  // namespace

BoundedClipKernels selectedBoundedClipKernels() noexcept {
  int32_t isa = chosenIsa.load(std::memory_order_relaxed);
  if (isa == kNotChosen) {
    isa = static_cast<int32_t>(measureFastestWidth(clipIsaFor(readCpuFeatures()), &probeBounded));
    chosenIsa.store(isa, std::memory_order_relaxed);
  }
  return boundedClipKernelsFor(static_cast<ClipIsa>(isa));
}

}  // namespace clipper
