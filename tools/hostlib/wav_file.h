// The project's own WAV reader and writer: PCM of 8, 16, 24 and 32 bits and IEEE float of 32
// and 64 bits, plain or in the extensible format (with its channel mask), and RF64 for audio
// past 4 GiB. The Windows build's only audio file code; the Linux build has it too, for streams
// and for the tests that hold it against libsndfile. All offsets are 64-bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/audio_file.h"

namespace qvhost {

// Where a WAV file's audio lies and what it declares, after every chunk size has been checked
// against the file.
struct WavLayout {
  std::string encoding;  // "pcm16", "float", ...; empty if this code cannot read it
  uint16_t formatTag = 0;
  uint16_t bits = 0;
  int32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t channelMask = 0;
  std::vector<AudioTag> tags;  // the LIST/INFO texts
  bool rf64 = false;
  int64_t dataOffset = 0;
  int64_t declaredBytes = -1;  // -1: the header leaves the length open (a stream's 0xFFFFFFFF)
  int64_t availableBytes = 0;  // what the file holds of it
};

// Reads the chunk structure of a RIFF/WAVE or RF64 file; false, with the reason, when it is no
// WAV file or a chunk runs past the end of the file.
bool readWavLayout(std::FILE* file, int64_t fileSize, WavLayout* layout, std::string* why);
// The file's size, or -1; the file position is left at its start.
int64_t fileSizeOf(std::FILE* file);

std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error);
// The same on an open file, which the reader then owns (closed on failure too); `name` is for
// messages. The fuzzer reads from memory through it.
std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& name, std::string* error);

// The largest RIFF size of a plain WAV file; above it the writer switches to RF64.
constexpr uint64_t kPlainWavLimit = 0xFFFFFFFFu;
// `format.container` is "wav" (RF64 past the limit), "wavex" (the extensible format) or "rf64"
// (always RF64); the encodings are those listed above. `plainLimit` is for
// the tests, which cannot write 4 GiB to see the switch.
std::unique_ptr<AudioWriter> openWavWriter(const std::string& path, const AudioFormat& format,
                                           double sampleRate, int32_t channels,
                                           std::string* error,
                                           const AudioWriteOptions& options = {},
                                           uint64_t plainLimit = kPlainWavLimit);
std::unique_ptr<AudioWriter> openWavStreamWriter(std::FILE* stream, const std::string& name,
                                                 const AudioFormat& format, double sampleRate,
                                                 int32_t channels, std::string* error,
                                                 const AudioWriteOptions& options,
                                                 uint64_t plainLimit = kPlainWavLimit);
bool wavCanWrite(const std::string& encoding);

}  // namespace qvhost
