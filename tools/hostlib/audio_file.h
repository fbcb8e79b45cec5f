// Reading and writing audio files as interleaved 32-bit float frames. The Linux build goes
// through libsndfile (WAV, AIFF, FLAC, Ogg and the rest of what it handles); the Windows build,
// which has no libsndfile, reads and writes WAV with its own code (wav_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvhost {

// A file format by name: container ("wav", "aiff", "flac", ...) and sample encoding ("pcm16",
// "pcm24", "pcm32", "pcm8", "float", "double", "vorbis", ...).
struct AudioFormat {
  std::string container;
  std::string encoding;
  std::string describe() const { return container + ":" + encoding; }
};

struct AudioFileInfo {
  double sampleRate = 0;
  int32_t channels = 0;
  int64_t frames = 0;
  AudioFormat format;
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  const AudioFileInfo& info() const { return info_; }
  // Reads up to `frames` frames; answers how many were read (0 at the end), or -1 on an error.
  virtual int64_t read(float* interleaved, int64_t frames) = 0;

 protected:
  AudioFileInfo info_;
};

class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  virtual bool write(const float* interleaved, int64_t frames) = 0;
  // Completes the file (sizes in the header); false, with the reason, if that failed.
  virtual bool finish(std::string* error) = 0;
};

// Null, with a one-line message naming the file, when it cannot be opened or read.
std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error);
std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error);

// The output format for a --format text ("CONTAINER", "ENCODING" or "CONTAINER:ENCODING"),
// starting from the input's. False, with a message naming the text, if this build cannot write it.
bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error);
// What this build writes, for --help.
std::string supportedFormatsText();

// Bits of a PCM encoding ("pcm16" -> 16), or 0 for a floating-point or compressed one.
int32_t pcmBits(const std::string& encoding);
// A float sample as a PCM integer of `bits` bits: rounded to nearest, clipped to the range, NaN
// as 0. Shared by every writer so that both builds store the same integers.
int32_t quantisePcm(float sample, int32_t bits);
// A PCM integer of `bits` bits as a float: the value divided by 2^(bits-1).
float pcmToFloat(int32_t value, int32_t bits);

}  // namespace qvhost
