// Block kernels of the soft clip: out[i] = float(clipTransfer(in[i], clip[i])) for i < count.
// Every kernel stores the same bits for every input, alignment and length, and each position's
// two samples are read before it is written, so `out` may be `in` or `clip`. No kernel reads or
// writes outside positions 0 to count - 1, and none touches the floating-point environment.
#pragma once

#include <cstdint>

namespace clipper {

using ClipKernel = void (*)(const float* in, const float* clip, float* out, int32_t count);

// Instruction-set paths, narrowest first. Every path computes at double precision; they differ
// only in how many samples one instruction carries.
enum class ClipIsa : int32_t {
  kScalar = 0,  // one sample at a time (scalar SSE2)
  kSse2 = 1,    // two samples per packed SSE2 instruction
  kAvx = 2,     // four samples per 256-bit AVX instruction; needs the processor and the OS
};
constexpr ClipIsa kWidestClipIsa = ClipIsa::kAvx;

void clipBlockScalar(const float* in, const float* clip, float* out, int32_t count);
void clipBlockSse2(const float* in, const float* clip, float* out, int32_t count);
// Executes AVX instructions: call it only where clipIsaFor() answered kAvx.
void clipBlockAvx(const float* in, const float* clip, float* out, int32_t count);

// The kernel of one path; for tests and benchmarks that pick the path themselves.
ClipKernel clipKernelFor(ClipIsa isa) noexcept;
const char* clipIsaName(ClipIsa isa) noexcept;

// What the processor reports, and whether the OS saves the vector state it would need.
struct CpuFeatures {
  uint32_t leaf1Ecx = 0;  // CPUID leaf 1, ECX
  uint32_t leaf1Edx = 0;  // CPUID leaf 1, EDX
  uint64_t xcr0 = 0;      // XGETBV(0): state components the OS saves; 0 without OSXSAVE
};
CpuFeatures readCpuFeatures() noexcept;
// The widest path that these features run.
ClipIsa clipIsaFor(const CpuFeatures& features) noexcept;

// The kernel that process calls use: the widest path that this processor and OS run, capped
// for test-only builds of the module. Chosen on first use, then one load per call.
ClipKernel selectedClipKernel() noexcept;

}  // namespace clipper
