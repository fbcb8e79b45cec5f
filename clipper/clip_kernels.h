// Block kernels of the soft clip: out[i] = float(clipTransfer(in[i], clip[i])) for i < count.
// Every kernel stores the same bits for every input, alignment and length, and each position's
// two samples are read before it is written, so `out` may be `in` or `clip`. No kernel reads or
// writes outside positions 0 to count - 1, and none touches the floating-point environment.
#pragma once

#include <cstdint>

namespace clipper {

using ClipKernel = void (*)(const float* in, const float* clip, float* out, int32_t count);

// Vector widths, narrowest first. Every width computes at double precision; they differ only in
// how many samples one instruction carries.
enum class ClipIsa : int32_t {
  kScalar = 0,  // one sample at a time (scalar SSE2)
  kSse2 = 1,    // two samples per packed 128-bit SSE2 instruction
  kAvx = 2,     // four samples per 256-bit AVX instruction; needs the processor and the OS
  kAvx512 = 3,  // eight samples per 512-bit AVX-512F instruction; likewise
};
constexpr ClipIsa kWidestClipIsa = ClipIsa::kAvx512;
constexpr int32_t kClipIsaCount = 4;

void clipBlockScalar(const float* in, const float* clip, float* out, int32_t count);
void clipBlockSse2(const float* in, const float* clip, float* out, int32_t count);
// Each executes its width's instructions: call it only where clipIsaRuns() answers true.
void clipBlockAvx(const float* in, const float* clip, float* out, int32_t count);
void clipBlockAvx512(const float* in, const float* clip, float* out, int32_t count);

// The kernel of one width; for tests and benchmarks that pick the width themselves.
ClipKernel clipKernelFor(ClipIsa isa) noexcept;
const char* clipIsaName(ClipIsa isa) noexcept;

// What the processor reports, and whether the OS saves the vector state it would need.
struct CpuFeatures {
  uint32_t leaf1Ecx = 0;  // CPUID leaf 1, ECX
  uint32_t leaf1Edx = 0;  // CPUID leaf 1, EDX
  uint32_t leaf7Ebx = 0;  // CPUID leaf 7 subleaf 0, EBX
  uint64_t xcr0 = 0;      // XGETBV(0): state components the OS saves; 0 without OSXSAVE
};
CpuFeatures readCpuFeatures() noexcept;
// The widest width that these features run.
ClipIsa clipIsaFor(const CpuFeatures& features) noexcept;
// Whether these features run `isa` (every narrower width runs where a wider one does).
bool clipIsaRuns(ClipIsa isa, const CpuFeatures& features) noexcept;

// The kernel that process calls use: the width measured fastest on this processor, or, in the
// test-only builds of the module, one fixed width. Chosen once per process (chooseClipKernel,
// which the module calls at open), then one load per call.
ClipKernel selectedClipKernel() noexcept;
void chooseClipKernel() noexcept;

}  // namespace clipper
