// The project's own WAV reader and writer, the one WAV code of both builds: PCM of 8, 16, 24 and
// 32 bits and IEEE float of 32 and 64 bits, plain or in the extensible format (with its channel
// mask), and RF64 for audio past 4 GiB; files and streams alike, with the metadata of
// wav_metadata.h. All offsets are 64-bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"

namespace qvhost {

// Whether the first bytes of a file or stream (12 at least) start a RIFF/WAVE or RF64 file.
bool startsAsWav(const std::string& prefix);

// A reader of the file at `path`, or of an open file or stream, which it then owns (closed on
// failure too; standard input is never closed). `prefix` holds the bytes already read from the
// stream's start, `name` is for messages. Null with a one-line message naming the file when it
// is no WAV file this code reads; `otherEncoding`, if given, is set when the file is one in an
// encoding this code does not read (ADPCM, u-law, ...), which another reader may take.
std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error);
std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& name, std::string* error);
std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& name, std::string prefix,
                                           std::string* error, bool* otherEncoding);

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
