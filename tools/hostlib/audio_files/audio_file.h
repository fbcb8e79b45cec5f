// Reading and writing audio files as interleaved 32-bit float frames. WAV goes through the
// project's own code on both builds (wav_file.h); the Linux build reads and writes the other
// containers through libsndfile (AIFF, FLAC, Ogg, MP3 and the rest of what it handles), the
// Windows build, which has no libsndfile, WAV only. Files, pipes, FIFOs and "-" (standard input
// or output) alike, with what they carry besides the audio (audio_metadata.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_metadata.h"

namespace qvhost {

// A file format by name: container ("wav", "aiff", "flac", ...) and sample encoding ("pcm16",
// "pcm24", "pcm32", "pcm8", "float", "double", "vorbis", ...).
struct AudioFormat {
  std::string container;
  std::string encoding;
  std::string describe() const { return container + ":" + encoding; }
};

// The highest sample rate both builds read and write: libsndfile takes it as an int.
constexpr double kMaxSampleRate = 2147483647.0;

struct AudioFileInfo {
  double sampleRate = 0;
  int32_t channels = 0;
  // What a file holds; what a stream's header declares, -1 if it leaves it open (the stream's
  // end tells).
  int64_t frames = 0;
  bool stream = false;            // a pipe, a FIFO or standard input: read once, forward only
  AudioFormat format;
  AudioMetadata metadata;
};

// What a writer is told beyond the format.
struct AudioWriteOptions {
  int64_t expectedFrames = -1;  // -1: not known in advance
  std::string name;             // the file as the user named it, for messages; "": the path
  AudioMetadata metadata;       // what the writer keeps as far as its container holds it
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  const AudioFileInfo& info() const { return info_; }
  // Reads up to `frames` frames; answers how many were read (0 at the end), or -1 on an error.
  virtual int64_t read(float* interleaved, int64_t frames) = 0;
  // What the reader found odd but could read past, each once: a file's at opening, a stream's
  // (cut short, a partial last frame) when it ends.
  std::vector<std::string> takeWarnings() { return std::move(warnings_); }
  // What a stream carried after its audio (a WAV stream's chunks there), known once read() has
  // answered 0; a file's is in info() from the start.
  const AudioMetadata& trailingMetadata() const { return trailing_; }

 protected:
  AudioFileInfo info_;
  std::vector<std::string> warnings_;
  AudioMetadata trailing_;
};

class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  virtual bool write(const float* interleaved, int64_t frames) = 0;
  // Metadata that arrives with the end of the input (a stream's, after its audio), for the file
  // before finish(); answers what of it the writer cannot hold. A WAV file takes it after its
  // audio; other writers, whose headers are out, hold none of it.
  virtual std::vector<std::string> addTrailingMetadata(const AudioMetadata& metadata) {
    return metadataItems(metadata);
  }
  // Completes the file (sizes in the header); false, with the reason, if that failed.
  virtual bool finish(std::string* error) = 0;
  // The format as written: a WAV file that grew past 4 GiB is "rf64" after finish().
  const AudioFormat& written() const { return written_; }
  // What of the metadata it was given the container cannot hold, each named ("the cue points"),
  // known when the writer opens.
  const std::vector<std::string>& leftOut() const { return leftOut_; }

 protected:
  AudioFormat written_;
  std::vector<std::string> leftOut_;
};

// Whether a container is one of the WAV family ("wav", "wavex", "rf64").
bool isWavContainer(const std::string& container);

// Null, with a one-line message naming the file, when it cannot be opened or read. "-" is
// standard input. The path is opened once, so a FIFO or /dev/fd/N reads as the stream it is.
std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error);
// A container other than WAV from a file or stream already open, whose first bytes have been
// read into `prefix`; the reader owns `file` (standard input excepted). `wavRefusal`, for a WAV
// file in an encoding the project's WAV code does not read, is its message, which stands if
// the backend cannot read the file either. The backend's part of openAudioReader.
std::unique_ptr<AudioReader> openOtherAudioReader(std::FILE* file, const std::string& name,
                                                  const std::string& prefix,
                                                  const std::string& wavRefusal, std::string* error);
// A file written in place; null with the reason if the format cannot hold the audio (a WAV over
// 4 GiB becomes RF64; containers with 32-bit sizes and no such form are refused before writing).
std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options = {});
// A stream that cannot seek back (a pipe, a FIFO, a device, standard output). WAV's header is
// written first from `options.expectedFrames`, which the writer then holds to, or, with -1,
// with its length left open as stream writers leave it; other formats only where they need no
// seeking back.
std::unique_ptr<AudioWriter> openAudioStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options);
// The backend's part of it, for the containers other than WAV.
std::unique_ptr<AudioWriter> openOtherStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options);

// The formats by name, in one place: each container with its file name extensions and the
// encoding it gets when the input's does not fit it.
struct ContainerName {
  const char* name;
  const char* extensions;       // ".flac", or several: ".aif .aiff .aifc"
  const char* defaultEncoding;
};
extern const ContainerName kContainerNames[];
extern const size_t kContainerNameCount;
// The container of that name ("flac"), or null.
const ContainerName* containerNamed(const std::string& name);
// The container that OUT's extension names ("out.flac" -> "flac", case-insensitive), or null
// for a name without one it knows.
const ContainerName* containerForPath(const std::string& path);
// Whether this build writes the format, to a file and to a stream that cannot seek back.
bool canWrite(const AudioFormat& format);
bool canWriteToStream(const AudioFormat& format);

// The output format for a --format text ("CONTAINER", "ENCODING" or "CONTAINER:ENCODING"),
// starting from the input's. False, with a message naming the text, if this build cannot write it.
bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error);
// What this build writes: its containers, with their extensions, and its encodings, for --help
// and for refusals.
std::string supportedFormatsText();

// A sample rate for messages, whole or fractional, at any size a header can state: "48000 Hz",
// "44123.45 Hz", "4294967295 Hz".
std::string hertzText(double rate);

// The warning for a file or stream (`holder`: "the file", "the stream") that ends before the
// length its header declares.
std::string cutShortWarning(const std::string& name, const char* holder, int64_t declaredFrames,
                            int64_t heldFrames, double sampleRate);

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
