// follows_curve FILE K: FILE holds a recording of two channels, the plug-in's output and its
// input, taken in the same cycles through an integer format. Exit 0 when the input carries a
// signal and every output sample is the soft clip of its input sample with clip factor K, within
// the recording's quantisation, from where the recording settles on. The recorder connects its
// two ports one after the other and the server may apply the connections some cycles apart, so
// the first frames can hold one channel without the other; they may be skipped, as long as the
// part that follows the curve is at least the recording's second half.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lv2/tests/float_wav.h"
#include "verification/clip_reference.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: follows_curve FILE K\n");
    return 2;
  }
  quorvantine_lv2::FloatWav wav;
  if (!quorvantine_lv2::readFloatWav(argv[1], wav, false)) return 2;
  if (wav.channels != 2) {
    std::fprintf(stderr, "%s: %d channels, expected output and input\n", argv[1], wav.channels);
    return 1;
  }
  const float k = std::strtof(argv[2], nullptr);
  // 32-bit integer samples, scaled by 2^31 - 1 on the way in and by 2^31 on the way out: each
  // value is within a few 2^-31 of what was played, times the curve's slope (at most 1 + k/4).
  // A clip factor off by 1e-4 already moves the output by more than this.
  const double tolerance = 1e-7;
  const size_t frames = wav.samples.size() / 2;
  auto follows = [&](size_t i) {
    return std::fabs(wav.samples[2 * i] - qvtest::referenceClipBeforeRounding(wav.samples[2 * i + 1], k)) <= tolerance;
  };
  size_t settled = frames;  // the first frame of the run of frames that follow, to the end
  while (settled > 0 && follows(settled - 1)) --settled;
  if (frames == 0 || settled > frames / 2) {
    const size_t i = settled == 0 ? 0 : settled - 1;
    std::fprintf(stderr, "%s: frame %zu of %zu: output %.9g for input %.9g, the curve gives %.9g\n", argv[1],
                 i, frames, frames == 0 ? 0.0 : static_cast<double>(wav.samples[2 * i]),
                 frames == 0 ? 0.0 : static_cast<double>(wav.samples[2 * i + 1]),
                 frames == 0 ? 0.0 : qvtest::referenceClipBeforeRounding(wav.samples[2 * i + 1], k));
    return 1;
  }
  double inputPeak = 0.0;
  for (size_t i = settled; i < frames; ++i) inputPeak = std::fmax(inputPeak, std::fabs(wav.samples[2 * i + 1]));
  if (inputPeak < 0.01) {
    std::fprintf(stderr, "%s: %zu frames, input peak %g: no signal went through\n", argv[1], frames - settled,
                 inputPeak);
    return 1;
  }
  std::printf("%s: %zu frames follow the curve at k %g (input peak %.3f), %zu before them skipped\n", argv[1],
              frames - settled, static_cast<double>(k), inputPeak, settled);
  return 0;
}
