// What a render wrote, measured on the samples as they go to the file: the peak, the samples
// that integer output clips at full scale, and the NaN and infinite ones. Optionally with TPDF
// dither added first, for integer output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvhost {

struct OutputLevels {
  double peak = 0.0;      // largest magnitude of a finite sample
  int64_t samples = 0;
  int64_t clipped = 0;    // beyond the integer range (integer output only), infinities included
  int64_t nan = 0;        // written as 0 by integer output
  int64_t infinite = 0;
};

class OutputMeter {
 public:
  // `pcmBits`: the output's integer width, or 0 for floating-point output.
  OutputMeter(int32_t pcmBits, bool dither);
  // Adds the dither, if any, in place, then measures.
  void process(float* samples, size_t count);
  const OutputLevels& levels() const { return levels_; }

 private:
  int32_t bits_;
  bool dither_;
  double lsb_;
  uint32_t random_ = 0x9E3779B9u;  // a fixed seed: two renders of the same input are equal
  OutputLevels levels_;
};

}  // namespace qvhost
