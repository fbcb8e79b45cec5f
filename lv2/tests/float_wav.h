// Float WAV files for the host tests, through libsndfile: interleaved 32-bit samples as stored.
#pragma once

#include <string>
#include <vector>

namespace quorvantine_lv2 {

struct FloatWav {
  int channels = 1;
  int sampleRate = 48000;
  std::vector<float> samples;  // interleaved
};

// False, with a message on standard error naming the file, when it cannot be read or, with
// `floatOnly`, is not 32-bit float data (any other format is converted on the way).
bool readFloatWav(const std::string& path, FloatWav& wav, bool floatOnly = true);
bool writeFloatWav(const std::string& path, const FloatWav& wav);

}  // namespace quorvantine_lv2
