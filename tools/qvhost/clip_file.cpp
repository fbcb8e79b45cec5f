/*
 * Supplies a render's clip factors chunk by chunk, from an open audio file or from breakpoints;
 * each constructor sets one of audio_ and breakpoints_, and the methods branch on which.
 * checkBreakpoints belongs before rendering, read follows the input in order, and finish comes
 * once the input is over. framesRead_ links the chunks: it is the start frame for the breakpoints
 * and the base of the position given in messages.
 */
#include "tools/qvhost/clip_file.h"

#include <cstdio>

#include "tools/qvhost/cli.h"
#include "tools/qvhost/clip_factor.h"

namespace qvhost {

int64_t readFull(AudioReader& reader, float* data, int64_t frames, const std::string& path) {
  int64_t got = 0;
  while (got < frames) {
    // A reader may deliver fewer frames than asked for, so each pass continues where the last
    // ended; the offset counts samples, hence the factor of channels.
    const int64_t n = reader.read(data + got * reader.info().channels, frames - got);
    if (n < 0) throw CommandFailure("cannot read '" + path + "': the file is damaged or cannot be read");
    if (n == 0) break;
    got += n;
  }
  return got;
}

ClipFile::ClipFile(const std::string& path, std::unique_ptr<AudioReader> audio, const AudioFileInfo& input)
    : path_(path), channels_(input.channels), sampleRate_(input.sampleRate), audio_(std::move(audio)) {
  // The audio parameter was moved from in the initializer list, so the file's properties have to
  // come from audio_.
  const AudioFileInfo& clip = audio_->info();
  if (clip.sampleRate != input.sampleRate) {
    throw CommandFailure("'" + path + "': sample rate " + hertzText(clip.sampleRate) + " does not fit the input's " +
                         hertzText(input.sampleRate));
  }
  // Lengths are compared only when both are known up front. For a stream, read notices a clip file
  // that ends early and finish one that runs on.
  if (!clip.stream && !input.stream && clip.frames != input.frames) {
    throw CommandFailure("'" + path + "': " + std::to_string(clip.frames) + " frames do not fit the input's " +
                         std::to_string(input.frames));
  }
  if (clip.channels != 1 && clip.channels != input.channels) {
    throw CommandFailure("'" + path + "': " + std::to_string(clip.channels) + " channels do not fit the input's " +
                         std::to_string(input.channels));
  }
}

ClipFile::ClipFile(const std::string& path, ClipBreakpoints breakpoints, const AudioFileInfo& input)
    : path_(path), channels_(input.channels), sampleRate_(input.sampleRate), breakpoints_(std::move(breakpoints)) {}

std::string ClipFile::describe() const {
  if (!breakpoints_) return "'" + path_ + "'";
  const size_t count = breakpoints_->points().size();
  return "'" + path_ + "', " + std::to_string(count) + (count == 1 ? " breakpoint" : " breakpoints");
}

void ClipFile::checkBreakpoints(const ClipPinInfo& pin, bool anyAllowed) const {
  if (!breakpoints_ || anyAllowed) return;
  // Every point is checked, even one later than the input's end that no frame would reach.
  for (const ClipBreakpoint& point : breakpoints_->points()) {
    const float k = static_cast<float>(point.value);
    if (!clipFactorAccepted(k, pin)) {
      throw clipFactorRefusal("'" + path_ + "' line " + std::to_string(point.line) + ": clip factor " +
                              clipFactorText(point.value), k, pin);
    }
  }
}

void ClipFile::read(float* clip, int64_t frames, const ClipPinInfo& pin, bool anyAllowed) {
  if (breakpoints_) {
    breakpoints_->fill(framesRead_, frames, sampleRate_, channels_, clip);
  } else {
    const int32_t fileChannels = audio_->info().channels;
    raw_.resize(static_cast<size_t>(frames) * static_cast<size_t>(fileChannels));
    if (readFull(*audio_, raw_.data(), frames, path_) != frames) throw CommandFailure("'" + path_ + "' ended before the input");
    for (int64_t f = 0; f < frames; ++f) {
      for (int32_t c = 0; c < channels_; ++c) {
        // A single-channel file gives its one sample to each channel. For frame 3, channel 1 of a
        // stereo input, clip[7] comes from raw_[3] of a mono file or raw_[7] of a stereo one.
        clip[static_cast<size_t>(f * channels_ + c)] = raw_[static_cast<size_t>(f * fileChannels + (fileChannels == 1 ? 0 : c))];
      }
    }
  }
  // Interpolated values need this check as well: for a pin without a range, -1 at 0 s and 1 at 2 s
  // both pass, yet the value at 1 s is 0.
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  for (size_t i = 0; i < samples; ++i) {
    if (clipFactorAccepted(clip[i], pin)) continue;
    // Here i counts samples over all channels: with two channels and 512 frames read before, i = 5
    // is frame 514.
    if (!anyAllowed) {
      // Between two breakpoints that pass, only a value crossing 0 for a pin without a range.
      const int64_t frame = framesRead_ + static_cast<int64_t>(i) / channels_;
      char at[64];
      std::snprintf(at, sizeof at, " at frame %lld (%.6g s)", static_cast<long long>(frame),
                    static_cast<double>(frame) / sampleRate_);
      throw clipFactorRefusal("'" + path_ + "': clip factor " + clipFactorText(clip[i]) + at, clip[i], pin);
    }
    // This counts samples, not frames, so one refused mono value spread over two channels adds
    // two.
    ++refused_;
  }
  // Advanced only after the checks, which need the frame number at which this chunk began.
  framesRead_ += frames;
}

std::vector<std::string> ClipFile::finish() {
  // Breakpoints may run past the input's end without complaint.
  if (!audio_) return {};
  std::vector<float> beyond(static_cast<size_t>(audio_->info().channels));
  // Asks for one frame beyond those already read; called before the input's end, this would take a
  // clip file of the right length for one that is too long.
  if (readFull(*audio_, beyond.data(), 1, path_) != 0) throw CommandFailure("'" + path_ + "' is longer than the input");
  return audio_->takeWarnings();
}

}  // namespace qvhost
