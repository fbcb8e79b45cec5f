// wav_compare REFERENCE RESULT: exit 0 when both float WAV files hold the same channels, frames
// and sample bits (any NaN matches any NaN); otherwise names the first differing sample.
#include <cstdio>

#include "lv2/tests/float_wav.h"
#include "tools/hostlib/hosting/sample_bits.h"

using qvhost::sameSample;
using qvhost::sampleText;

// Exit status 2 means wrong arguments or an unreadable file, 1 that the files differ.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wav_compare REFERENCE RESULT\n");
    return 2;
  }
  quorvantine_lv2::FloatWav reference;
  quorvantine_lv2::FloatWav result;
  if (!readFloatWav(argv[1], reference) || !readFloatWav(argv[2], result)) return 2;
  // Equal channel and sample counts also mean equal frame counts, and they let the loop below
  // index both vectors with one bound.
  if (reference.channels != result.channels || reference.samples.size() != result.samples.size()) {
    std::fprintf(stderr, "%s: %d channels, %zu samples; %s: %d channels, %zu samples\n", argv[1],
                 reference.channels, reference.samples.size(), argv[2], result.channels,
                 result.samples.size());
    return 1;
  }
  size_t differing = 0;
  for (size_t i = 0; i < reference.samples.size(); ++i) {
    if (sameSample(reference.samples[i], result.samples[i])) continue;
    // Only the first difference is printed, but all are counted for the summary. Samples are
    // interleaved, so in a stereo file sample 7 is frame 3, channel 1.
    if (differing++ == 0) {
      std::fprintf(
          stderr, "%s: frame %zu channel %zu is %s, the reference %s\n", argv[2],
          i / static_cast<size_t>(reference.channels), i % static_cast<size_t>(reference.channels),
          sampleText(result.samples[i]).c_str(), sampleText(reference.samples[i]).c_str());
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
