// wav_compare REFERENCE RESULT: exit 0 when both float WAV files hold the same channels, frames
// and sample bits (any NaN matches any NaN); otherwise names the first differing sample.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lv2/tests/float_wav.h"

namespace {

bool sameSample(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint32_t bitsA = 0;
  uint32_t bitsB = 0;
  std::memcpy(&bitsA, &a, sizeof a);
  std::memcpy(&bitsB, &b, sizeof b);
  return bitsA == bitsB;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wav_compare REFERENCE RESULT\n");
    return 2;
  }
  quorvantine_lv2::FloatWav reference;
  quorvantine_lv2::FloatWav result;
  if (!readFloatWav(argv[1], reference) || !readFloatWav(argv[2], result)) return 2;
  if (reference.channels != result.channels || reference.samples.size() != result.samples.size()) {
    std::fprintf(stderr, "%s: %d channels, %zu samples; %s: %d channels, %zu samples\n", argv[1],
                 reference.channels, reference.samples.size(), argv[2], result.channels,
                 result.samples.size());
    return 1;
  }
  size_t differing = 0;
  for (size_t i = 0; i < reference.samples.size(); ++i) {
    if (sameSample(reference.samples[i], result.samples[i])) continue;
    if (differing++ == 0) {
      std::fprintf(
          stderr, "%s: frame %zu channel %zu is %.9g, the reference %.9g\n", argv[2],
          i / static_cast<size_t>(reference.channels), i % static_cast<size_t>(reference.channels),
          static_cast<double>(result.samples[i]), static_cast<double>(reference.samples[i]));
    }
  }
  if (differing != 0) {
    std::fprintf(stderr, "%s: %zu of %zu samples differ\n", argv[2], differing,
                 reference.samples.size());
    return 1;
  }
  std::printf("%s: %zu samples bit-identical to %s\n", argv[2], reference.samples.size(), argv[1]);
  return 0;
}
