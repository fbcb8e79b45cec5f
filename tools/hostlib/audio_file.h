// Reading and writing audio files as interleaved 32-bit float frames. The Linux build goes
// through libsndfile (WAV, AIFF, FLAC, Ogg and the rest of what it handles); the Windows build,
// which has no libsndfile, reads and writes WAV with its own code (wav_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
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

// A text the file carries ("title", "artist", "comment", ...), in the file's own order.
struct AudioTag {
  std::string name;
  std::string value;
};

struct AudioFileInfo {
  double sampleRate = 0;
  int32_t channels = 0;
  int64_t frames = 0;
  AudioFormat format;
  uint32_t channelMask = 0;       // speaker positions (the WAV extensible format's bits), 0: none
  std::vector<AudioTag> tags;
  std::vector<std::string> warnings;  // what the reader found odd but could read past
};

// What a writer is told beyond the format.
struct AudioWriteOptions {
  int64_t expectedFrames = -1;  // -1: not known in advance (a stream needs it)
  uint32_t channelMask = 0;
  std::vector<AudioTag> tags;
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

// Null, with a one-line message naming the file, when it cannot be opened or read, or when its
// header declares more audio than the file holds.
std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error);
// A file written in place; null with the reason if the format cannot hold the audio (a WAV over
// 4 GiB becomes RF64; containers with 32-bit sizes and no such form are refused before writing).
std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options = {});
// A stream that cannot seek back (a pipe, a FIFO, a device, standard output): WAV only, whose
// header is written first from `options.expectedFrames`, which the writer then holds to.
std::unique_ptr<AudioWriter> openAudioStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options);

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
// Whether quantisePcm clips the sample: beyond the largest integer after rounding, or infinite.
bool pcmClips(float sample, int32_t bits);
// A PCM integer of `bits` bits as a float: the value divided by 2^(bits-1).
float pcmToFloat(int32_t value, int32_t bits);

}  // namespace qvhost
