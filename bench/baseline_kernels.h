// What the soft clip is measured against: the limit that the divider sets at every vector width,
// the plain scalar formula as a default 32-bit build compiles it, and the clipper a user would
// otherwise write.
#pragma once

#include <cstdint>
#include <vector>

namespace qvbench {

using BlockKernel = void (*)(const float* in, const float* clip, float* out, int32_t count);

// The limit: per sample, widen both inputs, two independent double divisions (x/k and 1/k),
// one addition to join them, one store. Nothing per sample can be cheaper and still divide
// twice at double precision. Packed 128-, 256- and 512-bit versions; each of the wider ones runs
// only where the processor and the OS support it.
void limitKernel128(const float* in, const float* clip, float* out, int32_t count);
void limitKernel256(const float* in, const float* clip, float* out, int32_t count);
void limitKernel512(const float* in, const float* clip, float* out, int32_t count);

// The limit with one division: per sample, widen both inputs, one double division (x/k), one
// store. What a held clip factor, whose 1/k needs no division per sample, could at best reach.
void oneDivisionLimit128(const float* in, const float* clip, float* out, int32_t count);
void oneDivisionLimit256(const float* in, const float* clip, float* out, int32_t count);
void oneDivisionLimit512(const float* in, const float* clip, float* out, int32_t count);

// The soft-clip formula one sample at a time on the x87 unit, as a 32-bit build without
// SSE options compiles it.
void clipKernelX87(const float* in, const float* clip, float* out, int32_t count);

// out = tanh(k * x): the soft clipper one reaches for first.
void tanhClipKernel(const float* in, const float* clip, float* out, int32_t count);

// The limits of one width.
struct Limits {
  const char* width;  // "512-bit" and the like, for the labels
  const char* suffix;  // "512" and the like, for the benchmark names
  BlockKernel twoDivisions;
  BlockKernel oneDivision;
};
// The limits of every width that this processor and its OS run, narrowest first.
std::vector<Limits> limitsOfThisProcessor();

}  // namespace qvbench
