// The audio file a command writes: its format, from OUT's extension unless --format says
// otherwise, and its writer for the kind of destination (a file, or a stream as WAV).
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/qvhost/output_file.h"

namespace qvhost {

// What can be refused about OUT's format before anything is read or written: an extension that
// names no format this build writes (when no --format is given), and a --format it cannot write.
// Throws a usage error with the list of what it writes.
void checkOutputFormatName(const std::string& outPath, const std::string& option);
// A file name for output in the container --format `option` names: `name` when its extension
// fits that container (or the option names an encoding only), else `name` with the container's
// extension ("a.wav" with "flac" is "a.flac"). For the outputs of a batch.
std::string outputNameForFormat(const std::string& name, const std::string& option);
// The format to write: `base` (the input's), with the container of OUT's extension (WAV for
// standard output), then the --format text `option` (case-insensitive) if given; an encoding of
// the input's that the container cannot hold gives way to the container's usual one, and
// `encodingReplaced` says so. A usage error if this build cannot write it.
AudioFormat chooseOutputFormat(const std::string& outPath, const AudioFormat& base,
                               const std::string& option, bool* encodingReplaced = nullptr);
// Audio is no text: OUT "-" with standard output on a terminal is a usage error that says how to
// send it elsewhere.
void refuseAudioToTerminal(const std::string& outPath);
// Throws a CommandFailure with the reason when the writer cannot be opened.
std::unique_ptr<AudioWriter> openAudioOutput(const OutputDestination& destination,
                                             const AudioFormat& format, double sampleRate,
                                             int32_t channels, const AudioWriteOptions& options);

}  // namespace qvhost
