// The limit loops at each width, in one file: each width's function carries its instruction-set
// target and is flattened, and GCC (the lv2 preset's compiler) inlines the lane functions into
// it, so no vector is passed between functions of different instruction sets. The soft clip's
// own kernels do not rely on that (a file for each width, clipper/clip_lanes.h); these loops are
// a benchmark's.
#pragma GCC diagnostic ignored "-Wpsabi"  // the calls it speaks of are inlined

#include "lv2/bench/limits/limit_loops.h"

#include <atomic>

#include "clipper/clip_lanes.h"
#include "clipper/width_choice.h"

namespace quorvantine_limits {

namespace {

using clipper::ClipIsa;

template <class Lanes>
inline void divideOnceLoop(const float* in, double held, float* out, uint32_t from,
                           uint32_t count) {
  const typename Lanes::Doubles divisor = Lanes::splat(held);
  uint32_t i = from;
  for (; i + Lanes::kWidth <= count; i += Lanes::kWidth) {
    Lanes::store(out + i, Lanes::load(in + i) / divisor);
  }
  if constexpr (Lanes::kWidth > 1) {
    divideOnceLoop<typename clipper::NarrowerLanes<Lanes>::Type>(in, held, out, i, count);
  }
}

// + 1: lv2bench feeds zeros, and a division by zero is no fair measure.
template <class Lanes>
inline void divideTwiceLoop(const float* in, const float* signal, float* out, uint32_t from,
                            uint32_t count) {
  const typename Lanes::Doubles one = Lanes::splat(1.0);
  uint32_t i = from;
  for (; i + Lanes::kWidth <= count; i += Lanes::kWidth) {
    const typename Lanes::Doubles divisor = Lanes::load(signal + i) + one;
    Lanes::store(out + i, (Lanes::load(in + i) / divisor) * (one / divisor));
  }
  if constexpr (Lanes::kWidth > 1) {
    divideTwiceLoop<typename clipper::NarrowerLanes<Lanes>::Type>(in, signal, out, i, count);
  }
}

__attribute__((flatten)) void divideOnce128(const float* in, double held, float* out,
                                            uint32_t count) {
  divideOnceLoop<clipper::Lanes2>(in, held, out, 0, count);
}
__attribute__((target("avx"), flatten)) void divideOnce256(const float* in, double held,
                                                           float* out, uint32_t count) {
  divideOnceLoop<clipper::Lanes4>(in, held, out, 0, count);
}
__attribute__((target("avx512f"), flatten)) void divideOnce512(const float* in, double held,
                                                               float* out, uint32_t count) {
  divideOnceLoop<clipper::Lanes8>(in, held, out, 0, count);
}
__attribute__((flatten)) void divideTwice128(const float* in, const float* signal, float* out,
                                             uint32_t count) {
  divideTwiceLoop<clipper::Lanes2>(in, signal, out, 0, count);
}
__attribute__((target("avx"), flatten)) void divideTwice256(const float* in, const float* signal,
                                                            float* out, uint32_t count) {
  divideTwiceLoop<clipper::Lanes4>(in, signal, out, 0, count);
}
__attribute__((target("avx512f"), flatten)) void divideTwice512(const float* in,
                                                                const float* signal, float* out,
                                                                uint32_t count) {
  divideTwiceLoop<clipper::Lanes8>(in, signal, out, 0, count);
}

void probeLimits(ClipIsa isa, const clipper::ProbeMaterial& material) {
  const LimitLoops loops = limitLoopsFor(isa);
  const auto count = static_cast<uint32_t>(material.count);
  loops.divideOnce(material.in, 2.5, material.out, count);
  loops.divideTwice(material.in, material.clip, material.out, count);
}

constexpr int32_t kNotChosen = -1;
std::atomic<int32_t> chosenWidth{kNotChosen};

}  // namespace

LimitLoops limitLoopsFor(ClipIsa isa) {
  switch (isa) {
    case ClipIsa::kAvx: return {&divideOnce256, &divideTwice256};
    case ClipIsa::kAvx512: return {&divideOnce512, &divideTwice512};
    case ClipIsa::kScalar:
    case ClipIsa::kSse2: break;
  }
  return {&divideOnce128, &divideTwice128};
}

ClipIsa fastestLimitWidth() {
  int32_t width = chosenWidth.load(std::memory_order_relaxed);
  if (width == kNotChosen) {
    // Any width that is faster at all: a limit is the best this machine does.
    const ClipIsa widest = clipper::clipIsaFor(clipper::readCpuFeatures());
    width = static_cast<int32_t>(clipper::measureFastestWidth(widest, &probeLimits, 0));
    chosenWidth.store(width, std::memory_order_relaxed);
  }
  return static_cast<ClipIsa>(width);
}

LimitLoops fastestLimitLoops() { return limitLoopsFor(fastestLimitWidth()); }

}  // namespace quorvantine_limits
