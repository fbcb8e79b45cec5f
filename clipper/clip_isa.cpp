// Which vector widths this processor and operating system run.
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
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
// AVX-512 registers are usable only if the OS also saves the mask registers (opmask), the upper
// halves of zmm0-15 (ZMM_Hi256) and zmm16-31 (Hi16_ZMM), read as the YMM bits are for AVX. A
// 32-bit process reaches zmm0-7 only, but the OS enables the components together.
constexpr uint64_t kXcr0Avx512State = (1u << 5) | (1u << 6) | (1u << 7);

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
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) features.leaf7Ebx = ebx;
  return features;
}

ClipIsa clipIsaFor(const CpuFeatures& features) noexcept {
  if ((features.leaf1Edx & kEdxSse2) == 0) return ClipIsa::kScalar;
  const bool avxInstructions = (features.leaf1Ecx & (kEcxAvx | kEcxOsXsave)) == (kEcxAvx | kEcxOsXsave);
  const bool avxStateSaved =
      (features.xcr0 & (kXcr0SseState | kXcr0AvxState)) == (kXcr0SseState | kXcr0AvxState);
  if (!avxInstructions || !avxStateSaved) return ClipIsa::kSse2;
  const bool avx512StateSaved = (features.xcr0 & kXcr0Avx512State) == kXcr0Avx512State;
  const bool avx512Instructions = (features.leaf7Ebx & kLeaf7EbxAvx512f) != 0;
  return avx512Instructions && avx512StateSaved ? ClipIsa::kAvx512 : ClipIsa::kAvx;
}

bool clipIsaRuns(ClipIsa isa, const CpuFeatures& features) noexcept {
  return static_cast<int32_t>(isa) <= static_cast<int32_t>(clipIsaFor(features));
}

const char* clipIsaName(ClipIsa isa) noexcept {
  switch (isa) {
    case ClipIsa::kSse2: return "sse2";
    case ClipIsa::kAvx: return "avx";
    case ClipIsa::kAvx512: return "avx512";
    case ClipIsa::kScalar: break;
  }
  return "scalar";
}

}  // namespace clipper
