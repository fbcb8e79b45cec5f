// The project's own WAV reader and writer: PCM of 8, 16, 24 and 32 bits and IEEE float of 32
// and 64 bits, plain or in the extensible format. The Windows build's only audio file code; the
// Linux build has it too, so that the tests can hold it against libsndfile.
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/audio_file.h"

namespace qvhost {

std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error);
// `format.container` must be "wav"; the encodings are those listed above.
std::unique_ptr<AudioWriter> openWavWriter(const std::string& path, const AudioFormat& format,
                                           double sampleRate, int32_t channels,
                                           std::string* error);
bool wavCanWrite(const std::string& encoding);

}  // namespace qvhost
