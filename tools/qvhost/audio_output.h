// The audio file a command writes: its format, from OUT's extension unless --format says
// otherwise, and its writer for the kind of destination (a file, or a stream as WAV).
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/audio_file.h"
#include "tools/qvhost/output_file.h"

namespace qvhost {

// The container OUT's extension names ("out.flac" -> "flac"), or "" for none or an unknown one.
std::string containerForExtension(const std::string& path);
// The format to write: `base` (the input's), with the container of OUT's extension, then the
// --format text `option` (case-insensitive) if given. A usage error if this build cannot write it.
AudioFormat chooseOutputFormat(const std::string& outPath, const AudioFormat& base,
                               const std::string& option);
// Throws a CommandFailure with the reason when the writer cannot be opened.
std::unique_ptr<AudioWriter> openAudioOutput(const OutputDestination& destination,
                                             const AudioFormat& format, double sampleRate,
                                             int32_t channels, const AudioWriteOptions& options);

}  // namespace qvhost
