// The clip factor of a render from --clip-file: an audio file of IN's rate and length, with one
// channel or as many as IN, or a text file of breakpoints (clip_breakpoints.h). Either way each
// value is checked as it is read (clip_factor.h): one the pin does not declare, or that makes the
// output NaN, ends the render with a usage error unless any is allowed, and is counted otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/qvhost/clip_breakpoints.h"
#include "tools/qvhost/render_job.h"

namespace qvhost {

class ClipFile {
 public:
  // An audio file, already open; a CommandFailure naming both when its rate, length or channel
  // count does not fit the input's.
  ClipFile(const std::string& path, std::unique_ptr<AudioReader> audio, const AudioFileInfo& input);
  // Breakpoints, already read.
  ClipFile(const std::string& path, ClipBreakpoints breakpoints, const AudioFileInfo& input);

  // Whether its length is known only at its end (an audio stream).
  bool isStream() const { return audio_ != nullptr && audio_->info().stream; }
  // For the summary: "'auto.txt', 3 breakpoints", "'clip.wav'".
  std::string describe() const;

  // Before anything is rendered: every breakpoint's value, a usage error naming its line when
  // one is refused. An audio file's values are checked as they are read.
  void checkBreakpoints(const ClipPinInfo& pin, bool anyAllowed) const;
  // The clip factor of the next `frames` frames, interleaved for the input's channels. A
  // CommandFailure if an audio file ends first or cannot be read; a usage error at the first
  // refused value unless any is allowed.
  void read(float* clip, int64_t frames, const ClipPinInfo& pin, bool anyAllowed);
  // After the input's end: a CommandFailure if an audio file holds more. Answers what its reader
  // found odd.
  std::vector<std::string> finish();
  // Values read that the pin does not declare or that make the output NaN (with any allowed).
  int64_t refusedValues() const { return refused_; }

 private:
  std::string path_;
  int32_t channels_;
  double sampleRate_;
  std::unique_ptr<AudioReader> audio_;
  std::optional<ClipBreakpoints> breakpoints_;
  std::vector<float> raw_;  // one chunk of the audio file, in its own channels
  int64_t framesRead_ = 0;
  int64_t refused_ = 0;
};

// Reads until `frames` frames are in or the file ends, so that only the last chunk is short; a
// CommandFailure naming `path` if the file cannot be read.
int64_t readFull(AudioReader& reader, float* data, int64_t frames, const std::string& path);

}  // namespace qvhost
