// Which instruction-set path this processor and operating system run, and the kernel of each.
#include <cpuid.h>

#include "clipper/clip_kernels.h"

namespace clipper {

namespace {

constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxOsXsave = 1u << 27;  // the OS has enabled XGETBV and XSAVE
constexpr uint32_t kEcxAvx = 1u << 28;
// XCR0 state components that the OS saves on a context switch: AVX registers are usable only if
// both the low (SSE) and the upper (AVX) halves are saved.
constexpr uint64_t kXcr0SseState = 1u << 1;
constexpr uint64_t kXcr0AvxState = 1u << 2;

uint64_t readXcr0() noexcept {
  uint32_t low = 0;
  uint32_t high = 0;
  // XGETBV by its encoding, so that no compiler option for XSAVE is needed.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

CpuFeatures readCpuFeatures() noexcept {
  CpuFeatures features;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // __get_cpuid also checks, on 32-bit processors, that CPUID exists at all.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.leaf1Ecx = ecx;
  features.leaf1Edx = edx;
  // XGETBV is an invalid instruction unless the OS has set OSXSAVE.
  if ((ecx & kEcxOsXsave) != 0) features.xcr0 = readXcr0();
  return features;
}

ClipIsa clipIsaFor(const CpuFeatures& features) noexcept {
  if ((features.leaf1Edx & kEdxSse2) == 0) return ClipIsa::kScalar;
  const bool avxInstructions = (features.leaf1Ecx & (kEcxAvx | kEcxOsXsave)) == (kEcxAvx | kEcxOsXsave);
  const bool avxStateSaved =
      (features.xcr0 & (kXcr0SseState | kXcr0AvxState)) == (kXcr0SseState | kXcr0AvxState);
  return avxInstructions && avxStateSaved ? ClipIsa::kAvx : ClipIsa::kSse2;
}

ClipKernel clipKernelFor(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return &clipBlockSse2;
    case ClipIsa::kAvx: return &clipBlockAvx;
    case ClipIsa::kScalar: break;
  }
  return &clipBlockScalar;
}

const char* clipIsaName(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return "sse2";
    case ClipIsa::kAvx: return "avx";
    case ClipIsa::kScalar: break;
  }
  return "scalar";
}

}  // namespace clipper
