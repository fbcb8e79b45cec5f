/*
 * Moves whole sound files between disk and an interleaved FloatWav in one call each way, closing
 * the libsndfile handle on each path once it has opened. Failures are printed to standard error
 * and returned as false.
 */
#include "lv2/tests/float_wav.h"

#include <sndfile.h>

#include <cstdio>

namespace quorvantine_lv2 {

bool readFloatWav(const std::string& path, FloatWav& wav, bool floatOnly) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // With no handle to ask, a null argument makes sf_strerror describe the failed open.
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  // The mask drops the container and byte-order bits, so 0x10006 (WAV, float) compares as 6 and
  // other containers holding floats pass too.
  if (floatOnly && (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    std::fprintf(stderr, "%s: not 32-bit float samples (format 0x%x)\n", path.c_str(), info.format);
    sf_close(file);
    return false;
  }
  wav.channels = info.channels;
  wav.sampleRate = info.samplerate;
  // sf_readf_float counts frames, not floats: 100 stereo frames need room for 200.
  wav.samples.assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0.0f);
  const sf_count_t read = sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  // On a short read, wav has already been overwritten and its unread tail is zeros.
  if (read != info.frames) {
    std::fprintf(stderr, "%s: read %lld of %lld frames\n", path.c_str(),
                 static_cast<long long>(read), static_cast<long long>(info.frames));
    return false;
  }
  return true;
}

bool writeFloatWav(const std::string& path, const FloatWav& wav) {
  SF_INFO info{};
  info.channels = wav.channels;
  info.samplerate = wav.sampleRate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  // Integer division leaves out a trailing partial frame: 201 stereo samples give 100 frames.
  const sf_count_t frames = static_cast<sf_count_t>(wav.samples.size()) / wav.channels;
  const bool whole = sf_writef_float(file, wav.samples.data(), frames) == frames;
  sf_close(file);
  if (!whole) std::fprintf(stderr, "%s: short write\n", path.c_str());
  return whole;
}

}  // namespace quorvantine_lv2
